# Shared by the scripts in tools/: where things live, logging, locking, host
# packages, and how each interpreter variant is built and run.  Sourced, not run.

TAMSEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
TOOLS=$TAMSEL_ROOT/tools
CACHE=${TAMSEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tamsel}
PY313T=$CACHE/3.13t/bin/python3.13t
# Its debug build (--with-pydebug), for the reference-leak hunt (tools/leaks).
PY313TD=$CACHE/3.13td/bin/python3.13td
PY313TTSAN=$CACHE/3.13t-tsan/bin/python3.13t
ROOT314=$CACHE/root-3.14
# Debian arm64 packages unpacked into one folder: the interpreter that runs the
# Python suite under qemu-aarch64, and the headers of the cross build.
AARCH64_ROOT=$CACHE/aarch64
# chroot, unshare and debootstrap live in sbin, which a plain user PATH lacks.
PATH=$PATH:/usr/sbin:/sbin

log() { printf 'tamsel: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

# timed LABEL CMD...: run CMD and report how long it took.  Call it as a plain
# command, never in a condition: bash ignores set -e inside functions run there.
timed() {
    local label=$1 start=$SECONDS; shift
    log "$label ..."
    "$@"
    log "$label: done in $((SECONDS - start)) s"
}

# The Debian mirror this machine already uses, read from its own apt sources
# (one-line sources.list files and deb822 *.sources files alike), so that no
# host name is baked into the repository.  TAMSEL_MIRROR overrides it.
mirror() {
    if [[ -n ${TAMSEL_MIRROR-} ]]; then echo "$TAMSEL_MIRROR"; return; fi
    local uris
    uris=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
               sed -nE 's/^deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\3/p'
           cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
               sed -nE 's/^URIs:[[:space:]]*//p' | tr ' ' '\n')
    # The main archive, not the security one.
    grep -m1 -E '/debian/?$' <<<"$uris" || die "no Debian mirror in /etc/apt sources; set TAMSEL_MIRROR"
}

# lock NAME: hold $CACHE/NAME.lock until this process exits, so that concurrent
# runs take turns at provisioning the same thing.  Taking it again is a no-op.
lock() {
    local var=_TAMSEL_LOCK_${1//[^a-zA-Z0-9]/_} fd
    [[ -n ${!var-} ]] && return 0
    mkdir -p "$CACHE"
    exec {fd}>"$CACHE/$1.lock"
    if ! flock -n "$fd"; then
        log "waiting for another run holding $CACHE/$1.lock"
        flock "$fd"
    fi
    printf -v "$var" 1
}

# host_packages PKG...: install the missing ones with the host's apt.
host_packages() {
    local p missing=()
    for p; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    ((EUID == 0)) || die "need root to install ${missing[*]} (or install them yourself)"
    lock host-apt    # apt-get update fails outright when another one holds the lists
    if [[ -z ${_TAMSEL_APT_UPDATED-} ]]; then
        timed "apt-get update (host)" apt-get -q update
        _TAMSEL_APT_UPDATED=1
    fi
    # Wait for dpkg's lock rather than fail when something else holds it.
    timed "apt-get install ${missing[*]} (host)" env DEBIAN_FRONTEND=noninteractive \
        apt-get -q -y -o DPkg::Lock::Timeout=600 install --no-install-recommends "${missing[@]}"
}

# setup_variant VARIANT: sets what building and running it needs.
#   VARIANT  3.13t | 3.13td | 3.13t-tsan | 3.14 | 3.14-asan | 3.14-scalar | 3.15 | aarch64 |
#            a path or command name of any other CPython 3.13+ ("custom": nothing
#            is provisioned for it)
#   PY       the interpreter, as seen by the commands in RUN
#   RUN      command prefix that runs things where PY lives (empty on the host)
#   Provisioning output goes to stderr, like the build's (see build_variant).
#   BUILD    absolute build directory inside the checkout
#   CMAKE_ARGS  extra configure options of this variant
#   ASAN     1 when the module is built with sanitizers
#   CROSS    the target of a cross build (aarch64), built by tools/aarch64.mk
#            instead of CMake; empty otherwise
setup_variant() {
    local v=$1
    RUN=() CMAKE_ARGS=() ASAN=0 CROSS=
    case $v in
        3.13t)
            "$TOOLS/provision" 3.13t >&2
            PY=$PY313T ;;
        3.13td)
            "$TOOLS/provision" 3.13td >&2
            PY=$PY313TD ;;
        3.13t-tsan)
            "$TOOLS/provision" 3.13t-tsan >&2
            PY=$PY313TTSAN CMAKE_ARGS=(-DTAMSEL_SANITIZE=thread) ;;
        3.14 | 3.14-asan)
            "$TOOLS/provision" 3.14 >&2
            PY=/usr/bin/python3.14 RUN=("$TOOLS/in-root")
            if [[ $v == 3.14-asan ]]; then CMAKE_ARGS=(-DTAMSEL_SANITIZE=ON) ASAN=1; fi ;;
        3.14-scalar)  # without the vector forms: the word forms other processors take
            "$TOOLS/provision" 3.14 >&2
            PY=/usr/bin/python3.14 RUN=("$TOOLS/in-root") CMAKE_ARGS=(-DTAMSEL_FORCE_SCALAR=ON) ;;
        3.15)
            "$TOOLS/provision" 3.14 >&2
            PY=/usr/bin/python3.15 RUN=("$TOOLS/in-root") ;;
        aarch64)  # cross-built, run under qemu-aarch64 by a launcher (see build_variant)
            "$TOOLS/provision" aarch64 >&2
            PY=$TAMSEL_ROOT/build/aarch64/python3.13 CROSS=aarch64 ;;
        *)
            PY=$(command -v "$v") || die "'$v' is neither a variant (3.13t, 3.13td, 3.14, 3.14-asan, 3.14-scalar, 3.15, aarch64) nor an interpreter"
            PY=$(realpath "$PY")
            "$PY" -c 'import sys; sys.exit(sys.version_info < (3, 13))' ||
                die "$PY is older than Python 3.13"
            # One build directory per interpreter: name plus a hash of its path and build.
            local id
            id=$("$PY" -c 'import sys, sysconfig; print(sys.executable, sys.version, sysconfig.get_config_var("EXT_SUFFIX"))' |
                     sha256sum | cut -c1-8)
            v=custom-$(basename "$PY")-$id ;;
    esac
    BUILD=$TAMSEL_ROOT/build/$v
}

# build_variant [CMAKE_OPTION...]: configure and build the module for the
# variant chosen by setup_variant.  Build output goes to stderr so that stdout
# belongs to whatever runs afterwards.
build_variant() {
    if [[ -n $CROSS ]]; then build_cross "$@"; return; fi
    # The root brings its own cmake; the host may need one.
    if ((${#RUN[@]} == 0)) && ! command -v cmake >/dev/null; then host_packages cmake; fi
    mkdir -p "$BUILD"
    # Two runs building the same directory at once would clobber each other.
    local fd
    exec {fd}>"$BUILD.lock"
    flock "$fd"
    local quiet=()
    # Reconfiguring an existing tree is cheap; only its first configure is worth reading.
    [[ -f $BUILD/CMakeCache.txt ]] && quiet=(--log-level=WARNING)
    "${RUN[@]}" cmake -S "$TAMSEL_ROOT" -B "$BUILD" "${quiet[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DPython_EXECUTABLE="$PY" "${CMAKE_ARGS[@]}" "$@" >&2
    "${RUN[@]}" cmake --build "$BUILD" -j"$(nproc)" >&2
    exec {fd}>&-
}

# build_cross [-DTAMSEL_CPP_TESTS=ON] [fuzz]: the module for the arm64
# interpreter (and with that option the C++ tests, with `fuzz` the fuzz
# targets), by the host's cross compiler; and
# $PY, which runs that interpreter under qemu-aarch64 as a program of its own,
# so that tests can start sys.executable.
build_cross() {
    local goals=(module) a
    for a; do
        case $a in
            -DTAMSEL_CPP_TESTS=ON) goals+=(cpp) ;;
            fuzz) goals+=(fuzz) ;;
            *) die "build_cross: unknown option $a" ;;
        esac
    done
    mkdir -p "$BUILD"
    local fd
    exec {fd}>"$BUILD.lock"
    flock "$fd"
    # shellcheck disable=SC2016
    printf '#!/bin/sh\n# Debian'"'"'s arm64 python3.13 under qemu (tools/common.sh, build_cross).\nexec qemu-aarch64 -L "%s" -0 "$0" "%s/usr/bin/python3.13" "$@"\n' \
        "$AARCH64_ROOT" "$AARCH64_ROOT" >"$PY.tmp"
    chmod +x "$PY.tmp"
    # Renamed into place: a run in progress may be starting the old one.
    mv "$PY.tmp" "$PY"
    # OUT relative to the checkout, as the dependency files name the objects.
    make -s -C "$TAMSEL_ROOT" -f tools/aarch64.mk ROOT="$AARCH64_ROOT" OUT="${BUILD#"$TAMSEL_ROOT"/}" -j"$(nproc)" "${goals[@]}" >&2
    exec {fd}>&-
}

# run_cross PROGRAM [ARG...]: an aarch64 program of the cross build under
# qemu, with the cross compiler's libraries (the sanitizer runtimes among
# them). The leak checker does not work under qemu.
run_cross() {
    ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" qemu-aarch64 -L /usr/aarch64-linux-gnu "$@"
}
