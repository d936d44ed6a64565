#!/usr/bin/env bash
# Every include of the tool's sources points down the layers: a module may
# include its own headers and those of lower layers, never one beside it or
# above it. The two programs stand on top, the tool over its worker: of the
# worker, the tool includes only the words the two exchange (protocol.hpp).
set -euo pipefail
top=$1

declare -A layer=(
    [platform]=0 [hdf]=0 [template]=0 [store]=0 [messages]=0
    [attributes]=1 [product]=1
    [update]=2
    [worker]=3
    [tool]=4
)
# The one header of a module that the module above it may include; every
# other is its own.
declare -A only=([tool:worker]=protocol.hpp)

bad=0
for module in "${!layer[@]}"; do
    for file in "$top/$module"/*.hpp "$top/$module"/*.cpp; do
        [ -e "$file" ] || continue
        while IFS= read -r included; do
            [ "$included" = "$module" ] && continue
            if [ -z "${layer[$included]+set}" ]; then
                echo "${file#$top/} includes $included/, which is no module of the tool"
                bad=1
            elif [ "${layer[$included]}" -ge "${layer[$module]}" ]; then
                echo "${file#$top/} ($module, layer ${layer[$module]}) includes $included/ (layer ${layer[$included]})"
                bad=1
            fi
            if [ -n "${only[$module:$included]+set}" ]; then
                grep -q "^#include \"$included/\(${only[$module:$included]}\)\"" "$file" &&
                    ! grep "^#include \"$included/" "$file" | grep -qv "/${only[$module:$included]}\"" || {
                    echo "${file#$top/} ($module) includes of $included/ more than ${only[$module:$included]}"
                    bad=1
                }
            fi
        done < <(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$file" | sort -u)
    done
done
# Every directory of sources is in the table above.
for dir in "$top"/*/; do
    name=$(basename "$dir")
    case $name in tests|bench|templates|doc|packaging|scripts|build*|demo) continue ;; esac
    if compgen -G "$dir*.cpp" >/dev/null || compgen -G "$dir*.hpp" >/dev/null; then
        [ -n "${layer[$name]+set}" ] || { echo "$name/ holds sources but has no layer"; bad=1; }
    fi
done
exit $bad
