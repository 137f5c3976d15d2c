# Sourced by the real-window test scripts after they set $artifacts: the
# artifacts folder, a private home for the run (removed when the script
# exits), the desktop's data, cache and configuration folders inside it, and
# the sanitizer options the window programs run under.
mkdir -p "$artifacts"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config HOME=$home BRACKWEN_HOME=$home/bw
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
