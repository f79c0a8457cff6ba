"""Rows of the end-to-end tables: each case is a named record, so that a
test reads its fields by name and adding a case is adding a row.

    rows = [case("negative", exit="-5", code=2**32 - 5), ...]
    for row, result in zip(rows, parallel(launch, rows)):
        with self.subTest(row.name):
            self.assertEqual(result.code, row.code)
"""
import types


def case(name, **fields):
    """A row: its name (for subTest and scratch names) and its fields."""
    return types.SimpleNamespace(name=name, **fields)
