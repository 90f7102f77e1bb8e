#!/usr/bin/env python3
"""Reads a report file as a user's tools would and prints what they see.

  reportcheck.py csv FILE      every record of the CSV file, read by the csv
                               module (UTF-16 with its byte-order mark, tab
                               delimiter, no quoting), each value stripped of
                               the one blank on each side
  reportcheck.py html FILE     every table of the HTML file, parsed by
                               html5lib: "T" starts a table, "H" a row of
                               header cells, "D" a row of data cells
  reportcheck.py shot FILE PNG HEIGHT
                               headless Chromium's screenshot of the HTML
                               file (1280 pixels wide), then "ink N" (pixels
                               that are not white) and "rules N" (bands of
                               pixel rows that are not white across nine
                               tenths of the width: a table's rules)

Values are printed joined by the unit separator 0x1F, one row a line; a
line end inside a value is printed as the two characters \\n.
"""
import csv
import os
import subprocess
import sys
import tempfile

SEP = "\x1f"


def out(kind, values):
    text = SEP.join(v.replace("\r", "\\r").replace("\n", "\\n") for v in values)
    sys.stdout.write(kind + SEP + text + "\n" if kind else text + "\n")


def strip_blank(v):
    if v.startswith(" "):
        v = v[1:]
    if v.endswith(" "):
        v = v[:-1]
    return v


def read_csv(path):
    with open(path, encoding="utf-16", newline="") as f:
        for record in csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE):
            out("", [strip_blank(v) for v in record])


def cell_text(element):
    return "".join(element.itertext())


def read_html(path):
    import html5lib

    with open(path, "rb") as f:
        document = html5lib.parse(f, treebuilder="etree", namespaceHTMLElements=False)
    for table in document.iter("table"):
        out("T", [])
        for row in table.iter("tr"):
            cells = [c for c in row if c.tag in ("td", "th")]
            kind = "H" if cells and all(c.tag == "th" for c in cells) else "D"
            out(kind, [cell_text(c) for c in cells])


def shot(path, png, height):
    from PIL import Image

    with tempfile.TemporaryDirectory(prefix="reportshot_") as profile:
        subprocess.run(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--user-data-dir=" + profile, "--screenshot=" + png,
             "--window-size=1280,%d" % height, "file://" + os.path.abspath(path)],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    image = Image.open(png).convert("L")
    width, rows = image.size
    data = image.tobytes()
    # Dark bytes (below 250) become 1, the others 0, so a row's count of
    # dark pixels is its count of ones.
    dark_table = bytes(1 if b < 250 else 0 for b in range(256))
    ink = 0
    rules = 0
    in_rule = False
    for y in range(rows):
        dark = data[y * width:(y + 1) * width].translate(dark_table).count(1)
        ink += dark
        wide = dark >= width * 9 // 10
        if wide and not in_rule:
            rules += 1
        in_rule = wide
    out("", ["ink", str(ink)])
    out("", ["rules", str(rules)])


def main():
    sys.stdout.reconfigure(encoding="utf-8", newline="\n")
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "csv":
        read_csv(path)
    elif kind == "html":
        read_html(path)
    elif kind == "shot":
        shot(path, sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit("unknown check " + kind)


if __name__ == "__main__":
    main()
