#!/usr/bin/env python3
"""Writes the seed corpus of kstadd_fuzz to fuzz/corpus/kstadd/.

Each seed is the target's 6-byte header (see kstadd_fuzz.cpp) followed by an old
KESTRIX.DAT, when there is one, and a node log.
"""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "corpus" / "kstadd"
SAMPLE = (HERE.parent / "examples" / "VERI_1.LOG").read_bytes()

# Indexes into the target's buffer size lists.
READ = {1: 0, 2: 1, 3: 2, 255: 3, 256: 4, 257: 5, 4096: 6, "default": 7}
APPEND = {1: 0, 2: 1, 3: 2, 15: 3, 16: 4, 17: 5, 4096: 6, "default": 7}
# Indexes into ScanPaths(), taken modulo their number: on x86-64 with AVX2, 0 is AVX2,
# 1 SSE2 and 2 the portable code; elsewhere fewer ways share the numbers.
PATH = {"fastest": 0, "second": 1, "portable": 2}


def seed(log, prior=None, read="default", append="default", path="fastest"):
    prior_bytes = prior if prior is not None else b""
    assert len(prior_bytes) < 0x10000
    header = bytes([
        1 if prior is not None else 0,
        len(prior_bytes) & 0xFF,
        len(prior_bytes) >> 8,
        READ[read],
        APPEND[append],
        PATH[path],
    ])
    return header + prior_bytes + log


def sample_prefix(limit):
    """The bundled log cut after its last line end within `limit` bytes."""
    cut = SAMPLE.rfind(b"\r\n", 0, limit) + 2
    return SAMPLE[:cut]


def call(date=b"Thu 27 Jan 1994", hour=b"03", end=b"\r\n"):
    return (b"----------  " + date + b" ----------" + end +
            b"  " + hour + b":23:11  Caller #4117 connected at 19200 bps" + end +
            b"  " + hour + b":41:10  Carrier lost" + end)


def hard_lines():
    """Lines as menus and rules draw them: runs of 4 to 9 hyphens, a run of 12 past
    column 250, and every kind of line end."""
    ends = [b"\r\n", b"\n", b"\r"]
    lines = [b"  10:0%d:00  ------ Main Menu ---- [%s] -------" % (i, b"-" * (4 + i))
             for i in range(6)]
    lines.append(b"  10:07:00  Files: " + b"zip " * 60 + b"-" * 12 + b" end")
    log = b""
    for i, line in enumerate(lines):
        log += call(hour=b"1%d" % i, end=ends[i % 3]) + line + ends[(i + 1) % 3]
    return log


def runs_across_blocks():
    """Runs of nine to twelve hyphens that start at every offset around a 64-byte
    block's end, each followed by a line that would be its hour line."""
    log = b""
    for length in (9, 10, 11, 12):
        for offset in range(56, 66):
            column = (offset - len(log)) % 64
            log += b"x" * column + b"-" * length + b"\n  %02d\n" % length
    return log


RECORDS = b"01/25/1994,09\r\n01/26/1994,22\r\n"

SEEDS = {
    "sample_prefix": seed(sample_prefix(1800)),
    "sample_prefix_tiny_buffers": seed(sample_prefix(900), prior=RECORDS, read=1, append=1),
    "sample_prefix_odd_buffers": seed(sample_prefix(1200), prior=RECORDS, read=257, append=17,
                                      path="portable"),
    "lf_only": seed(sample_prefix(1000).replace(b"\r\n", b"\n"), read=3, append=2,
                    path="second"),
    "cr_only": seed(sample_prefix(1000).replace(b"\r\n", b"\r"), read=256, append=16,
                    path="portable"),
    "lf_cr_and_cr_cr_lf": seed(call(end=b"\n\r") + call(end=b"\r\r\n"), read=2),
    "ctrl_z_mid_log": seed(call() + call(b"Fri 28 Jan 1994", b"11")[:30] + b"\x1a" +
                           call(b"Sat 29 Jan 1994", b"14"), read=255),
    "ctrl_z_after_separator": seed(call()[:41] + b"\x1a  05:00:00  lost\r\n", read=1),
    "line_of_300": seed(b"x" * 300 + b"\r\n" + call() +
                        b"----------  Sun 30 Jan 1994 " + b"-" * 272 + b"\r\n" +
                        b"  07" + b"z" * 296 + b"\r\n", read=256),
    "separator_past_255": seed(b"y" * 250 + b"----------\r\n  12:00\r\n" + call(), read=257),
    "two_separators_in_a_row": seed(b"----------  Mon 31 Jan 1994 ----------\r\n" +
                                    b"----------  Tue 01 Feb 1994 ----------\r\n" +
                                    b"  08:00:00  Caller\r\n" + call(), read=3, append=3),
    "separator_last_line": seed(call() + b"----------  Wed 02 Feb 1994 ----------\r\n"),
    "separator_last_no_line_end": seed(call() + b"----------  Wed 02 Feb 1994 ----------",
                                       read=1, append=1),
    "short_and_odd_fields": seed(b"----------\r\n1\r\n" +
                                 b"----------  Thu 27 jan 19\r\n  9\r\n" +
                                 b"----------  Thu 27 Foo 1994 ----------\r\n\r\n" +
                                 b"----------  Thu 27 Dec", read=2, append=15),
    "prior_ctrl_z_in_tail": seed(call(), prior=RECORDS * 8 + b"01/27/1994,\x1a03\r\n\x1a\x1a",
                                 read=4096, append=4096),
    "prior_ctrl_z_opens_tail": seed(call(), prior=b"A" * 60 + b"\r\n" + b"B" * 7 + b"\x1a" +
                                    b"C" * 127, append=2),
    "prior_ctrl_z_before_tail": seed(call(), prior=b"\x1a" + RECORDS * 10),
    "prior_no_final_line_end": seed(call(), prior=RECORDS + b"01/27/1994,03", append=1),
    "prior_no_line_end_no_records": seed(b"no calls today\r\n", prior=RECORDS + b"01/27"),
    "prior_empty": seed(call(), prior=b""),
    "prior_only_ctrl_z": seed(call(), prior=b"\x1a", read=1),
    "empty_log": seed(b""),
    "hard_lines": seed(hard_lines(), read=4096),
    "hard_lines_second_way": seed(hard_lines(), read=255, path="second"),
    "hard_lines_portable": seed(hard_lines(), read=257, path="portable"),
    "marker_at_columns_245_246": seed(b" " * 245 + b"-" * 10 + b"\r\n  01\r\n" +
                                      b" " * 246 + b"-" * 10 + b"\r\n  02\r\n", read=3,
                                      path="portable"),
    "runs_across_blocks": seed(runs_across_blocks(), read=256, path="second"),
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        assert len(data) < 4096, name
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
