#!/usr/bin/python3
"""Measures GBK as WebKitGTK implements it and writes the reference vectors.

Decoding uses TextDecoder('gbk'); encoding uses the query of a URL resolved
in a page whose encoding is GBK (characters GBK lacks come back as "&#N;").
Run through run.sh, which starts it under xvfb-run and lists differences
from the checked-in file.
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

# Four-byte and single-byte sequences at the edges of the ranges, and the
# error cases whose recovery the decoder must reproduce.
BOUNDARY_SEQUENCES = [
    "80", "FF", "81", "8130", "813081", "81308130", "81308131", "81308139", "8130813A", "81308141",
    "8135F436", "8135F437", "8135F438", "84318236", "8431A438", "8431A439", "8431A530", "8439FE39",
    "84308130", "8F39FE39", "90308130", "90308131", "E3329A35", "E3329A36", "FE39FE39", "A2E3", "A3A0",
    "A6D9", "FE51", "FE59", "FEA0", "A140", "817F", "81FF", "8120", "D6D0CEC4", "D6D0FF41",
]

# Code points whose encoding is pinned, besides every character that a
# two-byte code decodes to.
ENCODE_CODE_POINTS = [
    0x80, 0xA5, 0x20AC, 0x3000, 0xE5E5, 0xE7C7, 0xE816, 0xFFFF, 0x20087, 0x1F600, 0x10FFFF,
] + list(range(0xE78D, 0xE797)) + [0xE81E, 0xE826, 0xE82B, 0xE82C, 0xE832, 0xE843, 0xE854, 0xE864] + \
    list(range(0xFE10, 0xFE1A)) + list(range(0x9FB4, 0x9FBC))

SCRIPT = r"""
(() => {
  const hex = (b) => b.toString(16).toUpperCase().padStart(2, '0');
  const bytesOf = (h) => { const a = []; for (let i = 0; i < h.length; i += 2) a.push(parseInt(h.substr(i, 2), 16)); return a; };
  const cps = (s) => Array.from(s).map((c) => c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0'));
  const dec = new TextDecoder('gbk');
  const rows = [];
  const codes = [];
  for (let lead = 0x81; lead <= 0xFE; lead++) {
    const row = [];
    for (let trail = 0x40; trail <= 0xFE; trail++) {
      if (trail === 0x7F) continue;
      const s = dec.decode(new Uint8Array([lead, trail]));
      row.push(cps(s).join('+'));
      codes.push([hex(lead) + hex(trail), s]);
    }
    rows.push([hex(lead), row]);
  }
  const boundary = SEQUENCES.map((h) => [h, cps(dec.decode(new Uint8Array(bytesOf(h)))).join('+')]);
  const a = document.createElement('a');
  const encode = (s) => {
    a.href = 'http://gbk.invalid/?' + s;
    const q = a.search.substring(1);
    if (q.startsWith('%26%23')) return '-';
    let out = '';
    for (let i = 0; i < q.length; i++) {
      if (q[i] === '%') { out += q.substr(i + 1, 2).toUpperCase(); i += 2; } else { out += hex(q.charCodeAt(i)); }
    }
    return out;
  };
  const merged = [];
  for (const [code, s] of codes) {
    if (Array.from(s).length !== 1 || s === '\uFFFD') continue;
    const e = encode(s);
    if (e !== code) merged.push([code, cps(s)[0], e]);
  }
  const pinned = POINTS.map((cp) => [cp.toString(16).toUpperCase().padStart(4, '0'), encode(String.fromCodePoint(cp))]);
  return JSON.stringify({rows, boundary, merged, pinned, charset: document.characterSet});
})()
"""


def main():
    out_path = sys.argv[1]
    script = SCRIPT.replace("SEQUENCES", json.dumps(BOUNDARY_SEQUENCES)).replace("POINTS", json.dumps(ENCODE_CODE_POINTS))
    window = Gtk.OffscreenWindow()
    view = WebKit2.WebView()
    window.add(view)
    window.show_all()
    result = {}

    def finish(error=None, payload=None):
        result["error"] = error
        result["payload"] = payload
        Gtk.main_quit()

    def on_evaluated(webview, task):
        try:
            value = webview.evaluate_javascript_finish(task)
            finish(payload=json.loads(value.to_string()))
        except GLib.Error as e:  # noqa: F841
            finish(error=str(e))

    def on_load(webview, event):
        if event == WebKit2.LoadEvent.FINISHED:
            webview.evaluate_javascript(script, -1, None, None, None, on_evaluated)

    view.connect("load-changed", on_load)
    html = b"<!DOCTYPE html><html><head><meta charset=gbk></head><body></body></html>"
    view.load_bytes(GLib.Bytes.new(html), "text/html", "gbk", "http://gbk.invalid/")
    GLib.timeout_add_seconds(120, lambda: finish(error="timed out") or False)
    Gtk.main()
    if result["error"]:
        print("gbk-reference: " + result["error"], file=sys.stderr)
        return 1
    data = result["payload"]
    if data["charset"].lower() != "gbk":
        print("gbk-reference: the page's encoding is " + data["charset"], file=sys.stderr)
        return 1
    version = "%d.%d.%d" % (WebKit2.get_major_version(), WebKit2.get_minor_version(), WebKit2.get_micro_version())
    with open(out_path, "w") as out:
        out.write("# GBK reference vectors measured with WebKitGTK %s by tools/gbk-reference.\n" % version)
        out.write("# D <lead>: the code points of lead+40..7E,80..FE through TextDecoder('gbk').\n")
        out.write("# S <bytes> <code points>: a sequence at a range edge or an error case.\n")
        out.write("# M <code> <code point> <bytes>: a two-byte code whose character saves as other bytes.\n")
        out.write("# E <code point> <bytes>: the bytes a character saves as in GBK, '-' when it cannot.\n")
        for lead, row in data["rows"]:
            out.write("D %s %s\n" % (lead, " ".join(row)))
        for seq, cps in data["boundary"]:
            out.write("S %s %s\n" % (seq, cps or "-"))
        for code, cp, encoded in data["merged"]:
            out.write("M %s %s %s\n" % (code, cp, encoded))
        for cp, encoded in data["pinned"]:
            out.write("E %s %s\n" % (cp, encoded))
    return 0


if __name__ == "__main__":
    sys.exit(main())
