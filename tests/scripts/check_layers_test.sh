#!/usr/bin/env bash
# The layering check: a small tree whose includes all point down passes; each planted upward
# include fails with the file and line named; and a copy of the real tree with one planted upward
# include fails on that line.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers"
real_src="$(cd "$(dirname "$0")/../.." && pwd)/src"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

expect() {  # expect <0|1> <text the output must hold, or ""> <src dir> <case name>
  local out
  out=$("$check" "$3" 2>&1)
  local got=$?
  if [ "$got" -ne "$1" ]; then
    echo "FAIL $4: exit $got, expected $1; output: $out"
    failures=$((failures + 1))
  elif [ -n "$2" ] && [[ $out != *"$2"* ]]; then
    echo "FAIL $4: output lacks '$2': $out"
    failures=$((failures + 1))
  fi
}

make_tree() {  # a tree whose includes point down only
  rm -rf "$tmp/src" && mkdir -p "$tmp/src"/{core,db,gsc,wins,api,jobs,app}
  printf '#include "core/b.hpp"\n' >"$tmp/src/core/a.hpp"
  printf '#pragma once\n' >"$tmp/src/core/b.hpp"
  printf '#include "core/a.hpp"\n' >"$tmp/src/db/pool.hpp"
  printf '#include "db/pool.hpp"\n' >"$tmp/src/gsc/window.hpp"
  printf '#include "gsc/window.hpp"\n#include "wins/wins.hpp"\n' >"$tmp/src/wins/wins.cpp"
  printf '#include "gsc/window.hpp"\n' >"$tmp/src/wins/wins.hpp"
  printf '#include "wins/wins.hpp"\n#include "api/http.hpp"\n' >"$tmp/src/api/handler.cpp"
  printf '#include "core/a.hpp"\n' >"$tmp/src/api/http.hpp"
  printf '#include "db/pool.hpp"\n' >"$tmp/src/jobs/loop.cpp"
  printf '#include "api/handler.hpp"\n#include "jobs/loop.hpp"\n' >"$tmp/src/app/serve.cpp"
  printf '#include "app/serve.hpp"\n' >"$tmp/src/main.cpp"
}

make_tree
expect 0 "" "$tmp/src" "a clean tree"

cases=(
  'core/a.hpp|#include "db/pool.hpp"|core/a.hpp:2: includes a higher layer'
  'db/pool.hpp|#include "wins/wins.hpp"|db/pool.hpp:2: includes a higher layer'
  'gsc/window.hpp|#include "wins/wins.hpp"|gsc/window.hpp:2: includes a feature listed after gsc/'
  'wins/wins.hpp|#include "api/http.hpp"|wins/wins.hpp:2: includes a higher layer'
  'jobs/loop.cpp|#include "api/http.hpp"|jobs/loop.cpp:2: an edge includes another edge'
  'api/http.hpp|  #  include "app/serve.hpp"|api/http.hpp:2: includes a higher layer'
  'core/b.hpp|#include "nowhere/x.hpp"|core/b.hpp:2: includes nowhere/, a folder in no layer'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line message <<<"$c"
  make_tree
  printf '%s\n' "$line" >>"$tmp/src/$file"
  expect 1 "$message" "$tmp/src" "$file planted with $line"
done

make_tree
mkdir -p "$tmp/src/newfolder" && printf '#pragma once\n' >"$tmp/src/newfolder/x.hpp"
expect 1 "folder newfolder/ is in no layer" "$tmp/src" "an unplaced folder"

# The real tree, copied, with one upward include planted in core.
rm -rf "$tmp/src" && cp -r "$real_src" "$tmp/src"
printf '#include "app/open_state.hpp"\n' >>"$tmp/src/core/text.hpp"
line=$(wc -l <"$tmp/src/core/text.hpp")
expect 1 "core/text.hpp:$line: includes a higher layer's header: \"app/open_state.hpp\"" "$tmp/src" \
  "the real tree with a planted include"

[ "$failures" -eq 0 ] && echo "all layering cases passed"
exit $((failures > 0))
