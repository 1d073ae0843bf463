#!/usr/bin/env bash
# The App's folders form layers: kit <- content <- screens (learner, staff, workspace) <- the
# composition root (corvalix_app, screen_factories). An include may only point down a layer.
# Usage: check_layers.sh [SOURCE_DIR]; prints each include that points up and fails if any does.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
app="$root/app"
[ -d "$app/kit" ] || { echo "no app/kit under $root" >&2; exit 2; }
status=0

# Files of folder $1 must not include anything matching the extended regex $2.
forbid() {
    local folder="$1" pattern="$2" hits
    hits=$(grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($pattern)" \
        "$app/$folder"/*.h "$app/$folder"/*.cpp 2>/dev/null || true)
    if [ -n "$hits" ]; then
        echo "app/$folder reaches up:"
        echo "${hits//$root\//}"
        status=1
    fi
}

root_files='app/corvalix_app\.h|app/screen_factories\.h|corvalix_app\.h|screen_factories\.h'
screens='app/(learner|staff|workspace)/'
forbid kit "app/content/|$screens|$root_files|\.\./"
forbid content "$screens|$root_files|\.\./"
for screen in learner staff workspace; do
    forbid "$screen" "$root_files"
done
for lower in common service recovery; do
    forbid "$lower" "app/(kit|content|learner|staff|workspace)/|$root_files"
done
[ $status -eq 0 ] && echo "every include points down"
exit $status
