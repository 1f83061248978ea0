#!/usr/bin/env python3
"""Copies C++ sources with every non-ASCII character inside string and character literals written as
code page 932 octal escapes, for compilers without -fexec-charset=CP932 (clang).
usage: cp932_literals.py SOURCE_ROOT OUTPUT_ROOT FILE..."""
import os
import sys


def rewrite(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(text[i:j])
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(text[i:j])
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            open_end = text.index('(', i)
            delim = ')' + text[i + 2:open_end] + '"'
            j = text.index(delim, open_end) + len(delim)
            if any(ord(ch) > 127 for ch in text[i:j]):
                raise SystemExit('raw string literal with non-ASCII text is not supported')
            out.append(text[i:j])
            i = j
        elif c in '"\'':
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == '\\' else 1
            body = text[i + 1:j]
            escaped = ''.join(
                ch if ord(ch) < 128 else ''.join('\\%03o' % b for b in ch.encode('cp932')) for ch in body)
            out.append(c + escaped + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def main():
    source_root, output_root, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    for name in files:
        with open(os.path.join(source_root, name), encoding='utf-8') as f:
            text = rewrite(f.read())
        target = os.path.join(output_root, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        old = None
        if os.path.exists(target):
            with open(target, encoding='utf-8') as f:
                old = f.read()
        if old != text:  # leaves unchanged files alone, so the build stays incremental
            with open(target, 'w', encoding='utf-8') as f:
                f.write(text)


if __name__ == '__main__':
    main()
