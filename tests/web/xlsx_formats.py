#!/usr/bin/python3
"""Writes formats.xlsx, a workbook of displayed-text cases, with openpyxl.

usage: xlsx_formats.py OUT.xlsx

Column A holds one value per number format (fixed decimals, percentages,
thousands separators, three date and time forms, currency with a red
negative section, general, text, scientific, time, boolean); B1 and B2 are
formulas (LibreOffice stores their results when it saves the file again);
C1 and C2 carry font and fill styles, D1:E2 is a merged range, column C is
wide and row 3 tall.
"""

import datetime
import sys

from openpyxl import Workbook
from openpyxl.styles import Alignment, Font, PatternFill

CASES = [
    (1234.5, "0.00"),
    (0.256, "0%"),
    (0.12345, "0.00%"),
    (1234567.891, "#,##0.00"),
    (datetime.date(2024, 3, 9), "yyyy-mm-dd"),
    (datetime.date(2024, 3, 9), "d-mmm-yy"),
    (datetime.datetime(2024, 3, 9, 14, 5, 7), "yyyy-mm-dd hh:mm:ss"),
    (1234.5, '"$"#,##0.00'),
    (-42.1, '"$"#,##0.00;[Red]-"$"#,##0.00'),
    (12, "General"),
    ("text cell", "General"),
    (3.14159265, "0.000"),
    (0.5, "h:mm"),
    (1e-7, "0.00E+00"),
    (True, "General"),
]


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    workbook = Workbook()
    sheet = workbook.active
    sheet.title = "Formats"
    for row, (value, number_format) in enumerate(CASES, 1):
        cell = sheet.cell(row=row, column=1, value=value)
        cell.number_format = number_format
    sheet["B1"] = "=A1*2"
    sheet["B2"] = "=SUM(A1,A4)"
    sheet["C1"] = "bold red"
    sheet["C1"].font = Font(bold=True, italic=True, underline="single", strike=True, color="FFC00000", size=14,
                            name="Arial")
    sheet["C2"] = "filled"
    sheet["C2"].fill = PatternFill("solid", fgColor="FF92D050")
    sheet["C2"].alignment = Alignment(horizontal="right", vertical="top")
    sheet.merge_cells("D1:E2")
    sheet["D1"] = "merged"
    sheet.column_dimensions["C"].width = 25
    sheet.row_dimensions[3].height = 30
    workbook.save(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
