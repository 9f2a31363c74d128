# The build configurations that scripts/test tests and scripts/run builds. Sourced by both, so that
# the run command builds exactly what a pass of the test command has just tested (a user who ran the
# tests first builds nothing again).

# Every target's sources compile in batches (CMAKE_UNITY_BUILD): a whole build costs well under half
# as much. scripts/compile-alone checks that each source compiles without its batch as well.
ORVALIS_COMMON_ARGS=(-G Ninja -DCMAKE_UNITY_BUILD=ON)
# The plain pass and the run command: optimised, with line tables only (-g1), enough for the
# sanitizers' reports and a debugger's backtrace, and several times smaller than full debug
# information.
ORVALIS_RELEASE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# Every target that scripts/run builds, whichever its options: the test command checks that, once its
# plain pass has built, configuring and building them again as the run command does has no work.
ORVALIS_RUN_TARGETS=(orvalisce orvalisce-v4 prepare_device_root korasim autorun autorun-mips orvalis_util interfac)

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
# FIRST, when given, is said before the first step that builds something; when nothing is built,
# "    up to date: nothing to build" is said instead.
build_progress() {
  local log=$1 first=${2:-} line shown=0 n total working=0
  # A shell loop reads line by line: a pipe into awk would be read in blocks, and the progress
  # would lag behind the build and come in bursts.
  while IFS= read -r line; do
    printf '%s\n' "$line" >&3
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*) ]]; then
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
  [ "$working" = 1 ] || echo "    up to date: nothing to build"
}
