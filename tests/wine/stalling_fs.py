"""A pass-through FUSE file system whose changing operations wait while a flag file exists: a save folder on a share
whose writes stall (a bad link, a disk spinning up, a scanner holding the file).

    with StallingFolder(mountpoint, backing, logdir) as folder:   # mounted over the (empty) mountpoint
        folder.hold()            # from now on write, create, rename, ... wait
        folder.let_go()          # they go on
        folder.held_seconds()    # the longest any one operation waited

Run as a program (python3 stalling_fs.py BACKING MOUNTPOINT FLAG LOG) it is the file system itself, in the
foreground until unmounted; each operation that waited is logged as "held NAME SECONDS". Reads and lookups never
wait: Wine's server looks at files for every process of the prefix, and a stalled lookup there would stall them all,
where a real share's stalled write stalls only the writing thread.
"""
import errno
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

HELD_OPERATIONS = ("create", "mknod", "mkdir", "write", "truncate", "rename", "unlink", "rmdir", "flush", "fsync",
                   "release", "utimens", "chmod", "chown", "link", "symlink")


class Unavailable(Exception):
    """FUSE cannot be mounted here; the message says why."""


def why_unavailable():
    """Why a FUSE file system cannot be mounted on this machine, or None when it can be tried."""
    if not Path("/dev/fuse").exists():
        return "/dev/fuse does not exist (no FUSE device in this machine or container)"
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return f"/dev/fuse is not readable and writable by uid {os.getuid()}"
    try:
        import fusepy  # noqa: F401  (Debian's python3-fusepy)
    except ImportError:
        return f"fusepy is not importable by {sys.executable} (setup.sh installs python3-fusepy for /usr/bin/python3)"
    except OSError as e:  # fusepy loads libfuse at import
        return f"fusepy cannot load libfuse: {e}"
    if os.getuid() != 0 and not (shutil.which("fusermount") or shutil.which("fusermount3")):
        return "not root and no fusermount to mount with"
    return None


class StallingFolder:
    def __init__(self, mountpoint, backing, logdir):
        self.mountpoint, self.backing = Path(mountpoint), Path(backing)
        # Named after the backing folder: one per test, where the mount points of a harness's tests share a name.
        self.flag = Path(logdir) / f"hold-{self.backing.name}.flag"
        self.log = Path(logdir) / f"stalling-fs-{self.backing.name}.log"
        self.popen = None

    def __enter__(self):
        why = why_unavailable()
        if why:
            raise Unavailable(why)
        self.backing.mkdir(parents=True, exist_ok=True)
        self.mountpoint.mkdir(parents=True, exist_ok=True)
        with open(self.log, "ab") as log:
            self.popen = subprocess.Popen([sys.executable, __file__, str(self.backing), str(self.mountpoint),
                                           str(self.flag), str(self.log)], stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 15
        while not os.path.ismount(self.mountpoint):
            if self.popen.poll() is not None or time.monotonic() > deadline:
                self.__exit__()
                raise Unavailable(f"the FUSE file system did not mount on {self.mountpoint}: "
                                  f"{self.log.read_text(errors='replace')[-1500:].strip()}")
            time.sleep(0.05)
        return self

    def hold(self):
        self.flag.write_bytes(b"")

    def let_go(self):
        try:
            self.flag.unlink()
        except FileNotFoundError:
            pass

    def held(self):
        """(operation, seconds) of every operation that waited, as logged so far."""
        out = []
        for line in self.log.read_text(errors="replace").splitlines():
            f = line.split()
            if len(f) == 3 and f[0] == "held":
                out.append((f[1], float(f[2])))
        return out

    def held_seconds(self):
        return max((s for _, s in self.held()), default=0.0)

    def __exit__(self, *exc):
        self.let_go()
        if self.popen is None:
            return
        if os.path.ismount(self.mountpoint):
            subprocess.run(["umount", "-l", str(self.mountpoint)] if os.getuid() == 0 else
                           [shutil.which("fusermount3") or "fusermount", "-u", "-z", str(self.mountpoint)],
                           capture_output=True, timeout=20)
        try:
            self.popen.wait(10)
        except subprocess.TimeoutExpired:
            self.popen.kill()
            self.popen.wait(5)
        self.popen = None


def serve(backing, mountpoint, flag, log):
    import fusepy

    log_file = open(log, "a", buffering=1)

    def wait_while_held(name):
        if not os.path.exists(flag):
            return
        t = time.monotonic()
        while os.path.exists(flag):
            time.sleep(0.01)
        log_file.write(f"held {name} {time.monotonic() - t:.3f}\n")

    class PassThrough(fusepy.Operations):
        def __call__(self, op, path, *args):
            if op in HELD_OPERATIONS:
                wait_while_held(op)
            return super().__call__(op, path, *args)

        def real(self, path):
            return os.path.join(backing, path.lstrip("/"))

        def access(self, path, mode):
            if not os.access(self.real(path), mode):
                raise fusepy.FuseOSError(errno.EACCES)

        def getattr(self, path, fh=None):
            st = os.lstat(self.real(path)) if fh is None else os.fstat(fh)
            return {k: getattr(st, k) for k in ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink",
                                                "st_size", "st_uid")}

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self.real(path))

        def statfs(self, path):
            st = os.statvfs(self.real(path))
            return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                                                "f_files", "f_flag", "f_frsize", "f_namemax")}

        def chmod(self, path, mode):
            os.chmod(self.real(path), mode)

        def chown(self, path, uid, gid):
            os.chown(self.real(path), uid, gid)

        def mknod(self, path, mode, dev):
            os.mknod(self.real(path), mode, dev)

        def mkdir(self, path, mode):
            os.mkdir(self.real(path), mode)

        def rmdir(self, path):
            os.rmdir(self.real(path))

        def unlink(self, path):
            os.unlink(self.real(path))

        def rename(self, old, new):
            os.rename(self.real(old), self.real(new))

        def link(self, target, source):
            os.link(self.real(source), self.real(target))

        def symlink(self, target, source):
            os.symlink(source, self.real(target))

        def readlink(self, path):
            return os.readlink(self.real(path))

        def utimens(self, path, times=None):
            os.utime(self.real(path), times)

        def open(self, path, flags):
            return os.open(self.real(path), flags)

        def create(self, path, mode, fi=None):
            return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

        def read(self, path, size, offset, fh):
            return os.pread(fh, size, offset)

        def write(self, path, data, offset, fh):
            return os.pwrite(fh, data, offset)

        def truncate(self, path, length, fh=None):
            if fh is None:
                os.truncate(self.real(path), length)
            else:
                os.ftruncate(fh, length)

        def flush(self, path, fh):
            return 0

        def release(self, path, fh):
            os.close(fh)

        def fsync(self, path, datasync, fh):
            if datasync:
                os.fdatasync(fh)
            else:
                os.fsync(fh)

    # Threads: a held write waits without holding up the lookups of other callers.
    fusepy.FUSE(PassThrough(), mountpoint, foreground=True, nothreads=False, default_permissions=True)


if __name__ == "__main__":
    serve(*sys.argv[1:5])
