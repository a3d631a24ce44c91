#!/usr/bin/env python3
"""Checks the moduleinfo.json of a built VORL.vst3 bundle: factory, class IDs and class descriptions."""
import json
import re
import sys
from pathlib import Path

VENDOR = "MARBLE HARBOURS"
# Class IDs as 32 hex digits: two fixed words, then the manufacturer code 'MRBH' and the plug-in code 'VORL'.
CODES = "MRBH".encode().hex().upper() + "VORL".encode().hex().upper()
EXPECTED_CLASSES = {
    "ABCDEF01" "9182FAEB" + CODES: {"Category": "Audio Module Class", "Sub Categories": ["Fx"]},
    "ABCDEF01" "1234ABCD" + CODES: {"Category": "Component Controller Class"},
}
COMMON = {"Name": "VORL", "Vendor": VENDOR, "Version": "1.0.0", "SDKVersion": "VST 3.8.0"}
MANY_INSTANCES = 0x7FFFFFFF


def main(bundle: str) -> int:
    text = (Path(bundle) / "Contents" / "Resources" / "moduleinfo.json").read_text()
    # The VST3 SDK writes JSON5: plain JSON but for commas before closing brackets.
    info = json.loads(re.sub(r",(\s*[}\]])", r"\1", text))
    problems = []

    def expect(what, actual, wanted):
        if actual != wanted:
            problems.append(f"{what}: {actual!r}, expected {wanted!r}")

    expect("module name", info.get("Name"), "VORL")
    expect("module version", info.get("Version"), "1.0.0")
    factory = info.get("Factory Info", {})
    expect("factory vendor", factory.get("Vendor"), VENDOR)
    expect("factory URL", factory.get("URL"), "")
    expect("factory e-mail", factory.get("E-Mail"), "")

    classes = {c.get("CID"): c for c in info.get("Classes", [])}
    expect("class IDs", sorted(classes), sorted(EXPECTED_CLASSES))
    for cid, wanted in EXPECTED_CLASSES.items():
        actual = classes.get(cid, {})
        for key, value in {**COMMON, **wanted}.items():
            expect(f"{cid} {key}", actual.get(key), value)
        expect(f"{cid} Cardinality", actual.get("Cardinality"), MANY_INSTANCES)

    for problem in problems:
        print(problem)
    print("moduleinfo.json: " + ("ok" if not problems else f"{len(problems)} problem(s)"))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: check_vst3_moduleinfo.py <path to VORL.vst3>")
    sys.exit(main(sys.argv[1]))
