# Sourced by the whole-program benchmarks, from the project's root: where their
# structure files come from, as bench/inputs.h says for the benchmark programs.

# Sets chains to the corpus chain folder and from_corpus to 1; where the corpus is
# absent, makes a folder of links to tests/data's structure files in the given work
# folder, sets chains to it and from_corpus to 0, and says so on standard error.
chain_folder() {
  local corpus=../shared/data/corpus/chains
  if [ -d "$corpus" ]; then
    chains=$(cd "$corpus" && pwd)
    from_corpus=1
    return
  fi
  chains=$1/chains
  from_corpus=0
  mkdir -p "$chains"
  find "$(pwd)/tests/data" -type f ! -name '*.md' ! -name '*.tsv' -exec ln -s {} "$chains/" \;
  echo "corpus: none at $(realpath -m "$corpus"), read the $(ls "$chains" | wc -l) structure files of tests/data/ instead" >&2
}
