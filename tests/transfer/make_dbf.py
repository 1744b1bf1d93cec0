#!/usr/bin/python3
"""Writes the import tests' dBASE files with python3-dbf, a writer of its
own: make_dbf.py KIND PATH, KIND one of mixed, foxpro, memo (dBASE III
with a .dbt), foxmemo (Visual FoxPro types, nullable fields and a .fpt),
cp850, cp1251."""
import datetime
import decimal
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


def table(path, specs, rows, **options):
    t = dbf.Table(path, specs, **options)
    t.open(dbf.READ_WRITE)
    for row in rows:
        t.append(row)
    t.close()


OTHERS = {
    "memo": lambda path: table(path, "NAME C(10); NOTES M", [
        ("a", "first memo\r\nline 2"), ("b", "x" * 700 + "y"), ("c", ""), ("d", "O'Brien \\ x")],
        dbf_type="db3"),
    "foxmemo": lambda path: table(path, "ID I; AMOUNT B; PRICE Y; WHEN T; NOTE C(5) null; QTY N(5,0) null; MEMO M", [
        (7, 2.5, decimal.Decimal("12.3456"), datetime.datetime(2000, 1, 1, 13, 5, 9), "abc", 3, "a memo text"),
        (-2147483647, -1.25e-300, decimal.Decimal("-92233720368.5477"), None, None, None, ""),
        (2147483646, 1e300, decimal.Decimal("0.0001"), datetime.datetime(1899, 12, 30, 23, 59, 59), "x", 0, "m" * 300)],
        dbf_type="vfp"),
    "cp850": lambda path: table(path, "NAME C(12)", [("Z\xfcrich",), ("\xe9t\xe9 \xc6",), ("plain",)],
                                dbf_type="db3", codepage="cp850"),
    "cp1251": lambda path: table(path, "NAME C(12)", [("plain",), ("\u041c\u043e\u0441\u043a\u0432\u0430",)],
                                 dbf_type="db3", codepage="cp1251"),
}


if __name__ == "__main__":
    kinds = {"mixed": "db3", "foxpro": "vfp"}
    if len(sys.argv) != 3 or (sys.argv[1] not in kinds and sys.argv[1] not in OTHERS):
        sys.exit("usage: make_dbf.py mixed|foxpro|memo|foxmemo|cp850|cp1251 PATH")
    if sys.argv[1] in OTHERS:
        OTHERS[sys.argv[1]](sys.argv[2])
    else:
        write(sys.argv[2], kinds[sys.argv[1]])
