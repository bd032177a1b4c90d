# Source this: makes the example inputs of the tests, the demo and the
# benchmarks from Debian's example packages.
#   $SEQMORA_DATA/kleb1.seq, kleb2.seq   two Klebsiella pneumoniae assemblies
#   $SEQMORA_DATA/kleb1.fa, kleb2.fa      the same as FASTA (upper case as shipped)
#   $SEQMORA_DATA/lambda.seq              lambda phage reference
#   $SEQMORA_DATA/lambda_reads.txt        its simulated reads, one per line
# A .seq file holds one lower-case sequence without line breaks; the
# contigs of an assembly are joined by a single n.
SEQMORA_DATA=${SEQMORA_DATA:-/tmp/seqmora-data}
export SEQMORA_DATA

_seqmora_fasta_to_seq() {
  zcat "$1" | awk '/^>/ { if (n++) printf "n"; next } { printf "%s", tolower($0) }' >"$2"
}

seqmora_data() {
  need_packages kaptive-example bowtie2-examples
  mkdir -p "$SEQMORA_DATA"
  local k=/usr/share/doc/kaptive/examples b=/usr/share/doc/bowtie2/examples
  [ -s "$SEQMORA_DATA/kleb1.seq" ] || _seqmora_fasta_to_seq "$k/exact_match.fasta.gz" "$SEQMORA_DATA/kleb1.seq"
  [ -s "$SEQMORA_DATA/kleb2.seq" ] || _seqmora_fasta_to_seq "$k/fragmented_assembly.fasta.gz" "$SEQMORA_DATA/kleb2.seq"
  [ -s "$SEQMORA_DATA/kleb1.fa" ] || zcat "$k/exact_match.fasta.gz" >"$SEQMORA_DATA/kleb1.fa"
  [ -s "$SEQMORA_DATA/kleb2.fa" ] || zcat "$k/fragmented_assembly.fasta.gz" >"$SEQMORA_DATA/kleb2.fa"
  [ -s "$SEQMORA_DATA/lambda.seq" ] || _seqmora_fasta_to_seq "$b/reference/lambda_virus.fa.gz" "$SEQMORA_DATA/lambda.seq"
  [ -s "$SEQMORA_DATA/lambda_reads.txt" ] ||
    zcat "$b/reads/reads_1.fq.gz" | awk 'NR % 4 == 2 { print tolower($0) }' >"$SEQMORA_DATA/lambda_reads.txt"
}

# A simulated chromosome of $1 bases (default 250 Mbp) and its mutated
# copy (bench/chromosome/chromosome.cpp, seed $2, default 1), made once:
#   $SEQMORA_DATA/chromosome-BASES-SEED/ref.fa, query.fa   upper case, 60 a line
#   .../ref.fa.gz, query.fa.gz                             the same, gzip -6
#   .../ref.seq                                            as the .seq files above
# Needs the generator built by scripts/bench ($BENCH_BUILD). Prints the
# directory.
seqmora_chromosome() {
  local bases=${1:-250000000} seed=${2:-1} dir f
  dir=$SEQMORA_DATA/chromosome-$bases-$seed
  mkdir -p "$dir"
  chmod 755 "$SEQMORA_DATA" "$dir"
  if [ ! -s "$dir/query.fa.gz" ]; then
    "$BENCH_BUILD/bench/bench_chromosome" "$bases" "$dir/ref.fa" "$dir/query.fa" "$seed"
    grep -v '^>' "$dir/ref.fa" | tr -d '\n' | tr 'ACGTN' 'acgtn' >"$dir/ref.seq"
    for f in ref query; do gzip -6 -c "$dir/$f.fa" >"$dir/$f.fa.gz.part" && mv "$dir/$f.fa.gz.part" "$dir/$f.fa.gz"; done
  fi
  echo "$dir"
}

# A simulated genome of several chromosomes: one pair of
# seqmora_chromosome per size in $1 (bases, separated by spaces), the
# i-th of seed i, its records renamed chrI and chrI_mut; made once:
#   $SEQMORA_DATA/genome-SIZE1_SIZE2_.../ref.fa, query.fa   upper case, 60 a line
# Prints the directory.
seqmora_genome() {
  local sizes dir i pair
  read -r -a sizes <<<"$1"
  dir=$SEQMORA_DATA/genome-$(IFS=_; echo "${sizes[*]}")
  mkdir -p "$dir"
  chmod 755 "$dir"
  if [ ! -s "$dir/query.fa" ]; then
    : >"$dir/ref.fa.part"
    : >"$dir/query.fa.part"
    for i in "${!sizes[@]}"; do
      pair=$(seqmora_chromosome "${sizes[$i]}" $((i + 1)))
      sed "1s/^>[^ ]*/>chr$((i + 1))/" "$pair/ref.fa" >>"$dir/ref.fa.part"
      sed "1s/^>[^ ]*/>chr$((i + 1))_mut/" "$pair/query.fa" >>"$dir/query.fa.part"
    done
    mv "$dir/ref.fa.part" "$dir/ref.fa"
    mv "$dir/query.fa.part" "$dir/query.fa"
  fi
  echo "$dir"
}
