#!/usr/bin/python3
"""Writes the import tests' dBASE files with python3-dbf, a writer of its
own: make_dbf.py KIND PATH, KIND one of mixed, foxpro."""
import datetime
import sys

import dbf

SPECS = "NAME C(20); AGE N(3,0); PRICE N(8,2); BIG N(12,0); RATE F(10,3); BORN D; MEMBER L; LONGNAME_1 C(5)"
ROWS = [
    ("JOHN SMITH", 42, 1.5, 123456789012, 2.25, datetime.date(1999, 12, 31), True, "x"),
    ("O'BRIEN \\ IV", -7, 0.25, -5, -0.125, datetime.date(2024, 2, 29), False, "y"),
    ("lead", None, None, None, None, None, None, None),
    ("GONE", 1, 1, 1, 1, datetime.date(2000, 1, 1), True, "z"),
]


def write(path, kind):
    table = dbf.Table(path, SPECS, dbf_type=kind)
    table.open(dbf.READ_WRITE)
    for row in ROWS:
        table.append(row)
    dbf.delete(table[3])
    table.close()


if __name__ == "__main__":
    kinds = {"mixed": "db3", "foxpro": "vfp"}
    if len(sys.argv) != 3 or sys.argv[1] not in kinds:
        sys.exit("usage: make_dbf.py mixed|foxpro PATH")
    write(sys.argv[2], kinds[sys.argv[1]])
