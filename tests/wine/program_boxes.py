"""The texts of the program's message boxes, read from its sources: what reaches the text argument of a box call.

A box call is `MessageBoxA(owner, TEXT, ...)`, the engine's `messageBox(owned, TEXT, ...)` hook, or any function
that hands one of its own parameters on to one (`fatal(text)`, `notice(text)`, `tell(text, caption)`, ...), found
until nothing new turns up. TEXT gives the texts it can hold: a literal, a named text constant (`const char kX[] =
"..."`), the text constants of a function it calls (a table lookup), or a local buffer, followed through what is
copied or formatted into it (the format or the source, not the values put into a format). A text that is built at
run time comes out as its pieces: the first line of a list and the line after it are two pieces. Only texts with
Japanese in them count: "%s" or "\\n" are not a box.
"""
import re
from pathlib import Path

PRODUCT_FOLDERS = ("app", "engine", "settings", "recordings", "appcontrol")
# holdBox keeps a start-up box until capture runs, then shows it as it came.
BOX_CALLS = {"MessageBoxA": 1, "messageBox": 1, "holdBox": 1}
# Calls that write into their first argument: where the text they write comes from.
FORMATTERS = {"snprintf": 2, "_snprintf": 2, "sprintf": 1, "wsprintfA": 1, "StringCchPrintfA": 2}
COPIERS = {"copyText": 2, "appendText": 2, "strcpy": 1, "strcat": 1, "strncpy": 1, "strncat": 1, "lstrcpyA": 1,
           "lstrcatA": 1, "StringCchCopyA": 2, "StringCchCatA": 2}
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "defined"}

_QUOTED = {'"': re.compile(r'"(?:\\.|[^"\\\n])*"'), "'": re.compile(r"'(?:\\.|[^'\\\n])*'")}
_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
_LITERAL = re.compile(r'"((?:\\.|[^"\\\n])*)"')
_CONSTANT = re.compile(r'\bconst\s+char\s+(k\w+)\s*\[\s*\]\s*=\s*((?:"(?:\\.|[^"\\\n])*"\s*)+);')
_HEADER = re.compile(r'\b(\w+)\s*\(([^(){};]*(?:\([^(){};]*\)[^(){};]*)*)\)\s*(?:const\s*)?(?:noexcept\s*)?\{')
_CALL = re.compile(r'\b(\w+)\s*\(')
_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'"}


def _strip_comments(source):
    return _TOKEN.sub(lambda m: " " if m.group(0)[0] == "/" else m.group(0), source)


def _unescape(body):
    return re.sub(r'\\(x[0-9a-fA-F]+|.)', lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x"
                  else _ESCAPES.get(m.group(1), m.group(1)), body)


def _literal_text(expr):
    return "".join(_unescape(b) for b in _LITERAL.findall(expr))


def _balanced(text, start, open_ch, close_ch):
    """Index just after the bracket that closes the one at `start`, skipping string and character literals."""
    depth, i = 0, start
    while i < len(text):
        c = text[i]
        if c in _QUOTED:
            m = _QUOTED[c].match(text, i)
            i = m.end() if m else i + 1
            continue
        depth += c == open_ch
        depth -= c == close_ch
        i += 1
        if depth == 0:
            return i
    return len(text)


def _split_args(inner):
    """The comma-separated expressions of an argument list, commas inside brackets and literals left alone."""
    args, depth, current, i = [], 0, "", 0
    while i < len(inner):
        c = inner[i]
        if c in _QUOTED:
            m = _QUOTED[c].match(inner, i)
            j = m.end() if m else i + 1
            current += inner[i:j]
            i = j
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            args.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    if current.strip():
        args.append(current.strip())
    return args


def _calls(body):
    """(callee, [argument expressions]) of every call in a function body."""
    for m in _CALL.finditer(body):
        if m.group(1) in KEYWORDS:
            continue
        open_at = m.end() - 1
        yield m.group(1), _split_args(body[open_at + 1:_balanced(body, open_at, "(", ")") - 1])


def _base(expr):
    m = re.fullmatch(r'&?\s*(\w+)(?:\s*(?:\.|->)\s*\w+)*(?:\s*\[[^\]]*\])?', expr.strip())
    return m.group(1) if m else None


class _Function:
    def __init__(self, file, name, params, body):
        self.file, self.name, self.body = file, name, body
        self.params = []
        for p in _split_args(params):
            words = re.findall(r'\w+', p.split("=")[0].split("[")[0])
            self.params.append(words[-1] if words else "")


class ProgramBoxes:
    def __init__(self, root):
        self.constants = {}  # name -> {file: text}
        self.functions = {}  # name -> [_Function]
        for folder in PRODUCT_FOLDERS:
            for path in sorted((Path(root) / folder).rglob("*")):
                if path.suffix in (".cpp", ".h"):
                    self._read(path.relative_to(root).as_posix(), _strip_comments(path.read_text(encoding="utf-8")))

    def _read(self, file, source):
        for m in _CONSTANT.finditer(source):
            self.constants.setdefault(m.group(1), {})[file] = _literal_text(m.group(2))
        position = 0
        for m in _HEADER.finditer(source):
            if m.start() < position or m.group(1) in KEYWORDS:
                continue
            end = _balanced(source, m.end() - 1, "{", "}")
            self.functions.setdefault(m.group(1), []).append(_Function(file, m.group(1), m.group(2),
                                                                        source[m.end():end - 1]))
            position = end

    def _constant(self, name, file):
        found = self.constants.get(name, {})
        return [found[file]] if file in found else list(found.values())

    def _constants_in(self, expr, file):
        return [t for name in re.findall(r'\bk\w+', expr) for t in self._constant(name, file)]

    def _function_constants(self, name):
        return [t for f in self.functions.get(name, ()) for t in self._constants_in(f.body, f.file)]

    def _resolve(self, expr, f, sinks, seen):
        """The texts an expression in function f can give; a parameter of f makes f a box call."""
        texts = [_literal_text(expr)] + self._constants_in(expr, f.file)
        for callee, _ in _calls(expr):
            texts += self._function_constants(callee)
        name = _base(expr)
        if name and name in f.params:
            sinks.setdefault(f.name, set()).add(f.params.index(name))
        elif name and not self._constant(name, f.file) and name not in self.functions and (f, name) not in seen:
            seen.add((f, name))
            texts += self._local(name, f, sinks, seen)
        return texts

    def _local(self, name, f, sinks, seen):
        """What is written into a local buffer of f: copied, formatted, assigned or filled by a called function."""
        texts = []
        for m in re.finditer(r'\b%s(?:\s*(?:\.|->)\s*\w+)*\s*=(?!=)([^;]*);' % re.escape(name), f.body):
            texts += self._resolve(m.group(1), f, sinks, seen)
        for callee, args in _calls(f.body):
            if callee in BOX_CALLS or callee in sinks or not args:
                continue
            if _base(args[0]) == name and (callee in FORMATTERS or callee in COPIERS):
                at = FORMATTERS.get(callee, COPIERS.get(callee))
                if at < len(args):
                    texts += self._resolve(args[at], f, sinks, seen)
            elif callee in self.functions and any(_base(a) == name for a in args):
                # What it writes of its own, and the texts handed to it to write (a heading, say).
                texts += self._function_constants(callee)
                for a in args:
                    if _base(a) != name:
                        texts += self._constants_in(a, f.file)
        return texts

    def texts(self):
        sinks = {name: {at} for name, at in BOX_CALLS.items()}
        while True:
            before = {k: set(v) for k, v in sinks.items()}
            found = set()
            for defs in self.functions.values():
                for f in defs:
                    for callee, args in _calls(f.body):
                        for at in sorted(sinks.get(callee, ())):
                            if at < len(args):
                                found.update(self._resolve(args[at], f, sinks, set()))
            if sinks == before:
                return {t for t in found if re.search(r'[^\x00-\x7f]', t)}
