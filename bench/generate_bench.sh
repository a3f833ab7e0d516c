#!/usr/bin/env bash
# Generate with large lines, on a private Xvfb: bench/generate_bench.sh [build dir]
# Prints, at 1,000, 5,000 and 50,000 rows of 255 characters, the median time
# from a click on Generate to the line shown and the window responsive, against
# its floor (BuildLiteral + the text set into a bare QPlainTextEdit) and their
# ratio, the growth from 1,000 to 50,000 rows and the targets.
# Builds nothing: run it after a build of the normal configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${1:-build}
quillet_start_xvfb
"$build/bench/generate_bench"
