#!/usr/bin/env bash
# Checks that includes between the folders of the program flow one way, floor by floor:
#
#   7  PlimMac/App                 the composition root: builds and wires
#   6  PlimMac/Shell               the shell: the agent's tools, reactions, menus, stage, book
#   5  PlimMac/Computer Council Plans Link Character Panels Locker     the subsystems
#   4  PlimMac/Call                the call layer: the call session, its services, the settings readers
#   3  PlimMac/Shared              value types and helpers several floors share
#   2  Vossamar                    the conversation client package
#   1  Platform                    our layer over the desktop
#
# A folder may include its own floor and the floors beneath it, never one above; folders on one floor
# (the subsystems) may include each other as long as no cycle forms. Tests (any tests/ folder) are left
# out. A new folder of PlimMac needs a line in the table below.
#
# Usage: floors.sh [SOURCE_ROOT]   (default: the repository this script is in)
# Prints every include that breaks the rule, with the file and line that makes it, and exits 1; prints
# a one-line summary and exits 0 when there is none.
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

declare -A floor=(
  [App]=7
  [Shell]=6
  [Computer]=5 [Council]=5 [Plans]=5 [Link]=5 [Character]=5 [Panels]=5 [Locker]=5
  [Call]=4
  [Shared]=3
  [Vossamar]=2
  [Platform]=1
)
declare -A floorName=([7]="the composition root" [6]="the shell" [5]="the subsystems" [4]="the call layer"
  [3]="the shared floor" [2]="the conversation client" [1]="the platform layer")

# Sets `folder` to the folder a source path or an include path belongs to: PlimMac/<folder>, Vossamar or
# Platform; empty for anything else.
folderOf() {
  case $1 in
  PlimMac/*/*) folder=${1#PlimMac/}; folder=${folder%%/*} ;;
  Vossamar/*) folder=Vossamar ;;
  Platform/*) folder=Platform ;;
  *) folder= ;;
  esac
}

problems=()
declare -A edges=()   # "from to" -> the first "file:line includes path" that makes it

tops=()
for top in PlimMac Vossamar Platform; do
  [[ -d $top ]] && tops+=("$top")
done
((${#tops[@]})) || { echo "floors.sh: no PlimMac, Vossamar or Platform folder in $root" >&2; exit 1; }
sources=$(find "${tops[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -not -path '*/tests/*' |
  LC_ALL=C sort)

declare -A unplaced=()
for file in $sources; do
  folderOf "$file"
  [[ -z $folder || -n ${floor[$folder]:-} ]] || unplaced[$folder]=1
done

# Every include of ours: "file:line:path".
includes=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<](PlimMac|Vossamar|Platform)/' $sources /dev/null |
  sed -E 's/^([^:]+):([0-9]+):[^"<]*["<]([^">]*)[">].*/\1:\2:\3/' || true)
while IFS=: read -r file line path; do
  [[ -n $file ]] || continue
  folderOf "$file"
  from=$folder
  folderOf "$path"
  to=$folder
  [[ -n $from && -n $to && $to != "$from" && -n ${floor[$from]:-} ]] || continue
  if [[ -z ${floor[$to]:-} ]]; then
    unplaced[$to]=1
    continue
  fi
  where="$file:$line includes $path"
  if ((floor[$to] > floor[$from])); then
    problems+=("$where: $from (${floorName[${floor[$from]}]}) includes $to (${floorName[${floor[$to]}]}), a floor above it")
  fi
  [[ -n ${edges["$from $to"]:-} ]] || edges["$from $to"]=$where
done <<<"$includes"

for folder in "${!unplaced[@]}"; do
  problems+=("PlimMac/$folder has no floor: give it one in scripts/floors.sh (see docs/ARCHITECTURE.md)")
done

# Folders on one floor may include each other, but never in a cycle: an include from one folder to
# another is in a cycle when the second leads back to the first; the way back is named.
declare -A next=()
for edge in "${!edges[@]}"; do
  read -r from to <<<"$edge"
  next[$from]+=" $to"
done
# The folders from `start` back to `goal` along includes ("A -> B -> C"), or nothing.
wayBack() {
  local start=$1 goal=$2 node folder
  local -A parent=([$start]=)
  local queue=("$start")
  while ((${#queue[@]})); do
    node=${queue[0]}
    queue=("${queue[@]:1}")
    if [[ $node == "$goal" ]]; then
      local way=$node
      while [[ -n ${parent[$node]} ]]; do
        node=${parent[$node]}
        way="$node -> $way"
      done
      echo "$way"
      return
    fi
    for folder in ${next[$node]:-}; do
      if [[ ! -v parent[$folder] ]]; then
        parent[$folder]=$node
        queue+=("$folder")
      fi
    done
  done
}
for edge in "${!edges[@]}"; do
  read -r from to <<<"$edge"
  way=$(wayBack "$to" "$from")
  if [[ -n $way ]]; then
    problems+=("${edges[$edge]}: $from includes $to, which leads back in a cycle: $way")
  fi
done

if ((${#problems[@]})); then
  printf '%s\n' "${problems[@]}" | LC_ALL=C sort >&2
  exit 1
fi
echo "floors: ${#edges[@]} includes between folders, none goes up a floor or forms a cycle"
