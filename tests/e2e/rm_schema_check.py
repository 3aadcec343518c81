#!/usr/bin/env python3
"""Checks remote-management results against the JSON schema of their key.

    rm_schema_check.py SCHEMAS RESULTS

RESULTS holds one result a line: the operation key, the status and the JSON text, separated
by tabs. A status 0 result must match the schema of its key, every other status the error
schema. Exits 1 and names each result that does not match, or whose key has no schema.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schemas = json.load(f)
    failures = 0
    count = 0
    with open(sys.argv[2], encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            key, status, text = line.rstrip("\n").split("\t", 2)
            count += 1
            schema = schemas["error"] if status != "0" else schemas["keys"].get(key)
            if schema is None:
                print(f"line {number}: no schema for key {key}")
                failures += 1
                continue
            try:
                jsonschema.validate(json.loads(text), schema)
            except (jsonschema.ValidationError, json.JSONDecodeError) as error:
                print(f"line {number}: key {key} status {status}: {str(error).splitlines()[0]}")
                failures += 1
    print(f"{count} results, {failures} not matching")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
