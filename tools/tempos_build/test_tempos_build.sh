#!/usr/bin/env bash
# The build-time summary over a small build log: the ten slowest compile steps, slowest first
# (a step built again at its last time only), and the compile and link sums, where the
# precompiled header counts as a compile and archives, programs and plug-ins as links, and
# generated files and cmake's own checks count as neither.
set -euo pipefail
aqui=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$aqui/ninja_log_exemplo" "$dir/.ninja_log"
saida=$("$aqui/../../scripts/tempos_build" "$dir")
esperado="build: the ten slowest compile steps ($dir)
    20.0 s  room/CMakeFiles/t1.dir/tests/t1.cpp.o
    12.0 s  room/CMakeFiles/t12.dir/tests/t12.cpp.o
    11.0 s  room/CMakeFiles/t11.dir/tests/t11.cpp.o
    10.0 s  room/CMakeFiles/t10.dir/tests/t10.cpp.o
     9.0 s  room/CMakeFiles/t9.dir/tests/t9.cpp.o
     8.0 s  room/CMakeFiles/t8.dir/tests/t8.cpp.o
     7.0 s  room/CMakeFiles/t7.dir/tests/t7.cpp.o
     6.0 s  room/CMakeFiles/t6.dir/tests/t6.cpp.o
     5.0 s  room/CMakeFiles/t5.dir/tests/t5.cpp.o
     4.0 s  room/CMakeFiles/t4.dir/tests/t4.cpp.o
build: 13 compile steps 99 s, 3 link steps 5 s (summed over the cores)"
if [ "$saida" != "$esperado" ]; then
  diff <(echo "$esperado") <(echo "$saida") || true
  exit 1
fi
# A build of thousands of steps, as a whole tree's is, under the same shell options as
# scripts/test: the summary must not break its own pipes.
awk 'BEGIN { print "# ninja log v5"; for (i = 1; i <= 5000; i++) printf "0\t%d\t0\tt%d.cpp.o\th\n", 2 * i, i }' \
  >"$dir/.ninja_log"
saida=$("$aqui/../../scripts/tempos_build" "$dir")
case "$saida" in
  *"5000 compile steps 25005 s, 0 link steps 0 s"*) ;;
  *) echo "large log: $saida"; exit 1 ;;
esac
# No log: an error, not an empty summary.
if "$aqui/../../scripts/tempos_build" "$dir/nada" 2>/dev/null; then
  echo "a missing build log was not refused"
  exit 1
fi
echo "tempos_build: ok"
