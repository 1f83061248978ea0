"""The windows' control identifiers, read from the program's own header (ui/control_ids.h) at import."""

import re
from pathlib import Path

HEADER = Path(__file__).resolve().parents[2] / "ui" / "control_ids.h"


def read(header=HEADER):
    """Each `enum Name { kIdX = N, ... };` of the header as {enum name: {kIdX: N}}, in the header's order."""
    text = header.read_text(encoding="utf-8")
    enums = {}
    for name, body in re.findall(r"enum\s+(\w+)\s*\{(.*?)\};", text, re.S):
        enums[name] = {k: int(v) for k, v in re.findall(r"(kId\w+)\s*=\s*(\d+)", body)}
    return enums


WINDOWS = read()
IDS = {k: v for members in WINDOWS.values() for k, v in members.items()}
if not IDS or len(set(IDS.values())) != len(IDS):
    raise ImportError(f"{HEADER}: no control identifiers, or two controls with one identifier: {WINDOWS}")
globals().update(IDS)
