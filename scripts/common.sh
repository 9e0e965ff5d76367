# Shared by the scripts in this folder; sourced, not run.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Bump when the prefix's contents or build options change.
bootstrap_revision=1
# Bump when what is unpacked of libpg_query changes.
pgquery_revision=2

# Root's home is private, and the test servers run as "postgres": as root the
# dependency cache lives where that user can read it.
if [ "$(id -u)" -eq 0 ]; then
    cache_base=/var/cache/varnhold-deps
else
    cache_base="${XDG_CACHE_HOME:-$HOME/.cache}/varnhold-deps"
fi

build_dir="${VARNHOLD_BUILD_DIR:-$repo/build}"

# A port nobody listens on, on loopback, below the kernel's range for outgoing ports.
free_port() {
    local port
    while :; do
        port=$((10000 + RANDOM % 22000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}

# Parallel build jobs: CMAKE_BUILD_PARALLEL_LEVEL when set (the standard way to
# keep a build from taking a shared machine), every core otherwise.
build_jobs() {
    local jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}
    case "$jobs" in
    '' | *[!0-9]* | 0) nproc ;;
    *) echo "$jobs" ;;
    esac
}

say() { printf '[varnhold] %s\n' "$*" >&2; }
die() {
    printf '[varnhold] error: %s\n' "$*" >&2
    exit 1
}

# Runs the bootstrap and echoes the dependency prefix.
dependency_prefix() {
    bash "$repo/scripts/bootstrap" >&2 || die "bootstrap failed"
    cat "$cache_base/current"
}

# Configures and builds the tree in $build_dir; further arguments go to cmake.
# Configuring every time is cheap and picks up added files.
build_tree() {
    configure_tree "$@"
    cmake --build "$build_dir" -j"$(build_jobs)" || die "build failed"
}

# Configures and builds the tree again as build_tree does: right after
# build_tree with the same arguments, Ninja must find nothing to do. Anything
# else is work every run repeats for nothing; what it did and why is shown.
require_no_op_build() {
    configure_tree "$@"
    local output why
    why=$(mktemp)
    output=$(cmake --build "$build_dir" -j"$(build_jobs)" -- -d explain 2>"$why") || {
        rm -f "$why"
        die "build failed"
    }
    if [ "$(printf '%s\n' "$output" | tail -n 1)" != "ninja: no work to do." ]; then
        # The glob check runs on every build and is no work.
        grep -v 'VerifyGlobs\|verify_globs' "$why" | head -n 40 >&2
        printf '%s\n' "$output" | head -n 20 >&2
        rm -f "$why"
        die "a second build in $build_dir with nothing changed did work (above: what and why)"
    fi
    rm -f "$why"
    say "a second build in $build_dir has nothing to do"
}

configure_tree() {
    local prefix=$1 build_type=${2:-RelWithDebInfo}
    shift $(($# < 2 ? $# : 2))
    cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
        -DVARNHOLD_DEPS_PREFIX:PATH="$prefix" "$@" >/dev/null || die "cmake configure failed"
    refresh_mocs "$build_dir"
}

# CMake's Ninja generator does not remake a target's mocs_compilation.cpp when
# a header is added to it, so the file is removed (and made anew by the build)
# where the target's moc settings changed since the last build. They are
# compared without CMAKE_LIST_FILES, the CMake files the configure read: a
# tree's first configure reads more of them than the next, and comparing them
# too made the second build remake and relink every target.
refresh_mocs() {
    local dir=$1 info mocs seen settings
    while IFS= read -r info; do
        # <dir>/CMakeFiles/<target>_autogen.dir/AutogenInfo.json -> <dir>/<target>_autogen/
        mocs="$(dirname "$(dirname "$(dirname "$info")")")/$(basename "$(dirname "$info")" .dir)/mocs_compilation.cpp"
        seen="$(dirname "$info")/AutogenInfo.built"
        settings=$(sed '/^\t"CMAKE_LIST_FILES" :/,/^\t\],\{0,1\}$/d' "$info")
        if [ ! -f "$seen" ] || [ "$settings" != "$(cat "$seen")" ]; then
            rm -f "$mocs"
            printf '%s\n' "$settings" >"$seen"
        fi
    done < <(find "$dir" -path '*/CMakeFiles/*_autogen.dir/AutogenInfo.json' 2>/dev/null)
}
