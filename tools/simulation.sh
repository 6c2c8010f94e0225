#!/bin/sh
# Builds the simulated club's tool and runs it over many seeds: each seed plays years of a club
# through the program's core and recounts the money after every step; a failing seed is printed
# with its steps, shortened to the fewest that still fail. Arguments go to the tool, e.g.
#   tools/simulation.sh --seeds 5000 --start 1
#   tools/simulation.sh --seeds 200 --aus gutschrift_mandatsreferenz,loesen_nach_rueckgabe
#   tools/simulation.sh --arten
# KOLMBAR_PROBEN_BUILD names the build folder (default build-proben, an optimised build);
# KOLMBAR_JOBS the parallel compile jobs (default 2).
exec "$(dirname "$0")/werkzeug.sh" kolmbar_simulation "$@"
