#!/usr/bin/env python3
"""Writes tools/carrier_emoji.tsv, the carriers' emoji code points of the
standard emoji, from the emoji.json of the npm package emoji-datasource:

    npm pack emoji-datasource@16.0.0   # integrity sha512-/qHKqK5Nr3+8zhgO6kHmF43Fm5C8HNn0AaFRIpgw8HF3+uF0Vfc8jgLI1ZQS5ba1vBzksS8NBCjHejwLb2D/Sg==
    tar xzf emoji-datasource-16.0.0.tgz package/emoji.json
    python3 tools/extract_carrier_emoji.py package/emoji.json > tools/carrier_emoji.tsv

One line per standard emoji that some carrier has: its code points (the
form without variation selectors), then the DoCoMo, KDDI and SoftBank code
points ("-" for none; two emoji joined by "+").
"""
import json
import sys


def main(path):
    print("# standard\tdocomo\tkddi\tsoftbank (from emoji-datasource 16.0.0; tools/extract_carrier_emoji.py)")
    for entry in sorted(json.load(open(path)), key=lambda e: e["unified"]):
        carriers = [entry.get(k) for k in ("docomo", "au", "softbank")]
        if not any(carriers):
            continue
        standard = (entry.get("non_qualified") or entry["unified"]).replace("-FE0F", "")
        print("\t".join([standard.replace("-", " ")] + [c.replace("-", "+") if c else "-" for c in carriers]))


if __name__ == "__main__":
    main(sys.argv[1])
