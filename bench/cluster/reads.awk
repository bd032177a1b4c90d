# Samples count reads of length_ bases from the records on standard input
# ("name<TAB>sequence"), half of them reverse-complemented, with a
# fraction rate of their bases substituted; prints "read<N><TAB>sequence".
function revcomp(s,    r, i) {
  r = ""
  for (i = length(s); i > 0; i--) r = r ((substr(s, i, 1) in comp) ? comp[substr(s, i, 1)] : "n")
  return r
}
BEGIN { srand(7); comp["a"] = "t"; comp["c"] = "g"; comp["g"] = "c"; comp["t"] = "a"; split("a c g t", base, " ") }
length($2) >= length_ { seq[++records] = $2 }
END {
  for (r = 1; r <= count; r++) {
    do { s = seq[1 + int(rand() * records)] } while (length(s) < length_)
    read = substr(s, 1 + int(rand() * (length(s) - length_ + 1)), length_)
    if (rand() < 0.5) read = revcomp(read)
    out = ""
    for (i = 1; i <= length_; i++) out = out (rand() < rate ? base[1 + int(rand() * 4)] : substr(read, i, 1))
    printf "read%d\t%s\n", r, out
  }
}
