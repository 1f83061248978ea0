// Every fuzz target's findings (crash-*, leak-*, timeout-*) land in crashes/ beside the binary unless the command
// line says where: libFuzzer's own default, the current directory, once left sixteen of them in the repository.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

// libFuzzer calls this before it reads its flags, so a flag added here counts as one given.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) return 0;
  char exe[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return 0;
  std::string path(exe, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  std::string folder = path.substr(0, slash) + "/crashes";
  std::string name = path.substr(slash + 1);
  if (name.compare(0, 5, "fuzz_") == 0) name.erase(0, 5);
  mkdir(folder.c_str(), 0755);
  // The same names as tests/fuzz/run.sh gives them: crashes/<target>-crash-<sha1>.
  static std::string flag = "-artifact_prefix=" + folder + "/" + name + "-";
  static std::vector<char*> args(*argv, *argv + *argc);
  args.push_back(&flag[0]);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}
