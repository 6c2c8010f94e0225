#!/bin/sh
# Builds the crash trial tool and runs it: every writing operation is killed with SIGKILL at a
# random moment or right before or after one of its commits while a second process reads the
# database, and after each kill the content of every table and the output files are checked.
# Arguments go to the tool, e.g.
#   tools/crashproben.sh --proben 200 --seed 7
#   tools/crashproben.sh --proben 6 --operationen pain008,einzel --behalten
#   tools/crashproben.sh --proben 200 --operationen abgleich --bis-befund
# KOLMBAR_PROBEN_BUILD names the build folder (default build-proben, an optimised build);
# KOLMBAR_JOBS the parallel compile jobs (default 2).
exec "$(dirname "$0")/werkzeug.sh" kolmbar_crashproben "$@"
