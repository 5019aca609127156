#!/usr/bin/env bash
# simbolos_unicos: fails when a global function or variable is defined twice among the given
# static libraries (by two libraries, or by two objects of one), and lists each such symbol with
# the objects that define it. Weak definitions (inline functions, templates), which the linker
# merges, are left out. Two strong definitions in one program are refused by lld, and taken by
# archive order by gold and bfd: then one module's code may call another module's function of the
# same name. Every module keeps its names in a namespace of its own, or in its unit.
#   simbolos_unicos.sh <nm> <library.a>...
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: simbolos_unicos.sh <nm> <library.a> <library.a>..." >&2
  exit 2
fi
nm=$1
shift

# "library[object]: symbol type value size" for every defined global symbol of the libraries.
simbolos=$(mktemp)
trap 'rm -f "$simbolos"' EXIT
for biblioteca in "$@"; do
  antes=$(wc -l <"$simbolos")
  "$nm" -A -P -g --defined-only "$biblioteca" >>"$simbolos"
  # A library that lists no symbol is not being read: the check would pass on nothing.
  if [ "$(wc -l <"$simbolos")" -eq "$antes" ]; then
    echo "simbolos_unicos: no symbol read from $biblioteca" >&2
    exit 2
  fi
done

# Strong definitions only: text (T), data (D, G), bss (B, S), read-only data (R), indirect
# functions (i). W, V (weak) and u (unique, merged by the loader) are left out.
duplicados=$(awk '$3 ~ /^[TDGBSRi]$/ {
                    objeto = $1; sub(/:$/, "", objeto)
                    if (!(($2, objeto) in visto)) { visto[$2, objeto] = 1; n[$2]++; onde[$2] = onde[$2] " " objeto }
                  }
                  END { for (s in n) if (n[s] > 1) print s onde[s] }' "$simbolos" | sort)
if [ -n "$duplicados" ]; then
  echo "simbolos_unicos: global symbols defined more than once:" >&2
  while read -r simbolo onde; do
    legivel=$simbolo
    command -v c++filt >/dev/null 2>&1 && legivel=$(c++filt "$simbolo")
    echo "  $legivel:" >&2
    for o in $onde; do echo "    $o" >&2; done
  done <<<"$duplicados"
  exit 1
fi
echo "simbolos_unicos: $# libraries, $(wc -l <"$simbolos") defined global symbols, none strong twice"
