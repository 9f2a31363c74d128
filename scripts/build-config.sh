# The build configurations that scripts/test tests and scripts/run builds. Sourced by both, so that
# the run command builds exactly what a pass of the test command has just tested (a user who ran the
# tests first builds nothing again).

# Every target's sources compile in batches (CMAKE_UNITY_BUILD): a whole build costs well under half
# as much. scripts/compile-alone checks that each source compiles without its batch as well. Batches
# of 16 files: each batch instantiates the templates its files share once, and 16 still leave a build
# enough batches to keep the cores busy.
ORVALIS_COMMON_ARGS=(-G Ninja -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
# The plain pass and the run command: optimised, with line tables only (-g1), enough for the
# sanitizers' reports and a debugger's backtrace, and several times smaller than full debug
# information.
ORVALIS_RELEASE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# run_targets [--older] [--desktop] [--no-sim]: the targets that scripts/run builds for those of its
# options, one a line. every_run_target: every target that scripts/run builds, whichever its options;
# the test command checks that, once its plain pass has built, configuring and building them again as
# the run command does has no work.
run_targets() {
  local older=0 desktop=0 sim=1 option
  for option in "$@"; do
    case "$option" in
      --older) older=1 ;;
      --desktop) desktop=1 ;;
      --no-sim) sim=0 ;;
    esac
  done
  if [ "$older" = 1 ]; then echo orvalisce-v4; else echo orvalisce; fi
  echo prepare_device_root
  if [ "$desktop" = 1 ]; then
    # The utility, and what it starts on the device: the handheld program and the card's installer.
    if [ "$older" = 1 ]; then echo autorun-mips; else echo autorun; fi
    echo orvalis_util
    echo interfac
  fi
  if [ "$sim" = 1 ]; then echo korasim; fi
}
every_run_target() {
  { run_targets --desktop; run_targets --desktop --older; } | sort -u
}

# configure_build DIR [cmake args...]: configures DIR with the common arguments and the given ones;
# the output goes to DIR.configure.log and is shown when it fails.
configure_build() {
  local dir=$1; shift
  mkdir -p "$dir"
  if ! cmake -S . -B "$dir" "${ORVALIS_COMMON_ARGS[@]}" "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"
    return 1
  fi
}

# build_progress LOG [FIRST]: shows Ninja's "[done/total]" lines as "N of M steps (P%)" every few
# percent, as they come, so that a long first build shows it is moving; the whole output goes to LOG.
# FIRST, when given, is said before the first step that builds something; when Ninja says it has no
# work to do, "    up to date: nothing to build" is said instead. A build that fails before its first
# step (an unknown target, a broken build file) says neither: its caller shows the log.
build_progress() {
  local log=$1 first=${2:-} line shown=0 n total working=0 no_work=0
  # A shell loop reads line by line: a pipe into awk would be read in blocks, and the progress
  # would lag behind the build and come in bursts.
  while IFS= read -r line; do
    printf '%s\n' "$line" >&3
    if [[ $line == "ninja: no work to do." ]]; then
      no_work=1
    elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*) ]]; then
      n=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      # Ninja checks the globbed source folders on every run: that alone is no build.
      if [ "$working" = 0 ] && [[ ${BASH_REMATCH[3]} != Re-checking\ globbed* ]]; then
        working=1
        [ -n "$first" ] && printf '%s\n' "$first"
      fi
      if [ "$working" = 1 ] && [ "$total" -gt 0 ] &&
        { [ "$n" -eq "$total" ] || [ $((n * 20)) -ge $(((shown + 1) * total)) ]; }; then
        shown=$((n * 20 / total))
        printf '    %d of %d steps (%d%%)\n' "$n" "$total" $((n * 100 / total))
      fi
    fi
  done 3>"$log"
  if [ "$working" = 0 ] && [ "$no_work" = 1 ]; then echo "    up to date: nothing to build"; fi
  return 0
}

# build_has_no_work DIR TARGET...: builds the targets in the configured build folder DIR and
# succeeds when that build had nothing to do; when it had work, or failed (an unknown target among
# them), it says so and fails.
build_has_no_work() {
  local dir=$1 output steps; shift
  # Ninja checks the globbed source folders on every run: that alone is no build.
  if ! output=$(cmake --build "$dir" --target "$@" 2>&1); then
    printf '%s\n' "$output" | tail -n 20
    echo "the build of $* in $dir failed"
    return 1
  fi
  steps=$(printf '%s\n' "$output" | grep -E '^\[[0-9]+/[0-9]+\] ' | grep -v 'Re-checking globbed directories')
  if [ -n "$steps" ]; then
    printf '%s\n' "$steps" | head -n 20
    echo "the build of $* in $dir had work"
    return 1
  fi
}

# lock_build_folder DIR: one configure and build at a time in the build folder DIR: takes the lock
# of DIR.lock, beside it, on the descriptor that it puts in build_lock, and holds it until that is
# closed (or the shell ends). Where another holds it, says so and waits: the build after it finds
# only what is left to do, and the log is each build's own. The build's own programs inherit the
# descriptor, so that a build left running by a killed caller still holds the folder.
lock_build_folder() {
  mkdir -p "$(dirname "$1")" || return 1
  exec {build_lock}>"$1.lock" || return 1
  flock -n "$build_lock" && return 0
  echo "=== another build runs in $1; waiting for it to end, then building what is left"
  flock "$build_lock"
}
