# Sourced by the build scripts: where the machine has ccache, compiles go
# through it, with paths taken relative to the folder above the checkout, so
# checkouts side by side (a clean clone beside the working one) share the cache.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
