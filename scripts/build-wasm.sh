#!/usr/bin/env bash
# Placeholder until the analysis engine lands: nothing to compile yet.
exit 0
