#!/usr/bin/python3
# Reads a /metrics answer on stdin with the Prometheus client library's text-format parser and
# prints every sample as one JSON object: {"name{label=value,...}": value}. Exits 1, with the
# parser's message, when the text does not parse.
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

samples = {}
try:
    for family in text_string_to_metric_families(sys.stdin.read()):
        for sample in family.samples:
            labels = ",".join(f"{k}={v}" for k, v in sorted(sample.labels.items()))
            samples[f"{sample.name}{{{labels}}}"] = sample.value
            samples.setdefault("#types", {})[family.name] = family.type
except Exception as error:  # the parser raises ValueError and others
    print(f"not Prometheus text: {error}", file=sys.stderr)
    sys.exit(1)
print(json.dumps(samples))
