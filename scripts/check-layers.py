#!/usr/bin/env python3
"""The floors of the source tree, lowest first, and what each may include: a floor
never includes one above it, and only the platform layer and the desktop host include
headers of an operating system. Prints every include that breaks this; exit status 1
when there is one.
    scripts/check-layers.py [source root]"""
import pathlib
import re
import sys

# Each folder and the folders its files may include (besides its own).
ALLOWED = {
    "platform": set(),
    "records": {"platform"},
    "ruleengine": {"records", "platform"},
    "chain": {"records", "platform"},
    "narrator": {"chain", "records", "platform"},
    "engine": {"ruleengine", "records", "platform"},
    "events": {"chain", "records", "platform"},
    "protection": {"events", "engine", "ruleengine", "chain", "records", "platform"},
    "server": {"protection", "events", "engine", "narrator", "ruleengine", "chain", "records", "platform"},
    "app": {"server", "protection", "events", "engine", "narrator", "ruleengine", "chain", "records", "platform"},
}

# Where calls to the operating system may be made.
OS_CALLERS = ("platform/", "app/win32/", "app/linux/")
OS_HEADER = re.compile(
    r"#\s*include\s*<(windows\.h|winsock2?\.h|ws2tcpip\.h|shlobj\.h|shellapi\.h|objbase\.h|wintrust\.h|bcrypt\.h|"
    r"unistd\.h|fcntl\.h|signal\.h|dirent\.h|pthread\.h|dlfcn\.h|sys/[^>]+|gtk/[^>]+|glib[^>]*|gio/[^>]+)>")
OWN_INCLUDE = re.compile(r'#\s*include\s*"([a-z_]+)/')


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    problems = []
    for floor, allowed in ALLOWED.items():
        for path in sorted((root / floor).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            relative = path.relative_to(root).as_posix()
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                own = OWN_INCLUDE.match(line.strip())
                if own and own.group(1) != floor and own.group(1) not in allowed and own.group(1) in ALLOWED:
                    problems.append(f"{relative}:{number}: {floor}/ includes {own.group(1)}/, a floor above it")
                if OS_HEADER.match(line.strip()) and not relative.startswith(OS_CALLERS):
                    problems.append(f"{relative}:{number}: an operating system's header outside platform/: {line.strip()}")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"layers: every include of {len(ALLOWED)} floors goes down")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
