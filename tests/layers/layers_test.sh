#!/usr/bin/env bash
# Every include of the tool's sources points down the layers: a module may
# include its own headers and those of lower layers, never one beside it or
# above it.
set -euo pipefail
top=$1

declare -A layer=(
    [platform]=0 [hdf]=0 [template]=0 [store]=0 [messages]=0
    [attributes]=1 [product]=1
    [update]=2
    [app]=3
)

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
        done < <(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$file")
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
