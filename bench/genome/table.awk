# Prints the genome benchmark's table from the results files of its run
# script (lines "LABEL SECONDS VALUE", '-' where there is none; a label
# repeats once per run). Variables: genome, cores.
$2 != "-" { n[$1]++; secs[$1, n[$1]] = $2 }
$1 == "genome" { next }
$3 != "-" {
  if (($1 in value) && value[$1] != $3) differs[$1] = 1
  value[$1] = $3
}
function sorted(k,    i, j, t) {
  for (i = 2; i <= n[k]; i++)
    for (j = i; j > 1 && secs[k, j - 1] > secs[k, j]; j--) {
      t = secs[k, j]; secs[k, j] = secs[k, j - 1]; secs[k, j - 1] = t
    }
}
function least(k) { sorted(k); return secs[k, 1] }
function median(k) { sorted(k); return secs[k, int((n[k] + 1) / 2)] }
function spread(k) { return n[k] ? sprintf("%.2f / %.2f", least(k), median(k)) : "-" }
function mb(kb) { return sprintf("%.0f MB", kb / 1024) }
function perbase(bytes) { return sprintf("%.2f", bytes / value["bases"]) }
function loads(    k, i, lo, hi) {
  lo = hi = ""
  for (i = 1; ("load", i) in all; i++) {
    if (lo == "" || all["load", i] < lo) lo = all["load", i]
    if (hi == "" || all["load", i] > hi) hi = all["load", i]
  }
  return lo "-" hi
}
$1 == "load" { all["load", ++nload] = $3 }
$1 ~ /^emem_t/ && $3 > emempeak[$1] { emempeak[$1] = $3 }
END {
  printf "\n%s: %d records, %.1f Mbp, copy %.1f Mbp searched record by record; part limit %s\n",
    genome, value["records"], value["bases"] / 1e6, value["query_bases"] / 1e6, value["part_limit"]
  printf "%d cores, 1-minute load %s at the steps (free cores: the difference); runs %d, least / median s\n",
    cores, loads(), value["server_runs"]
  printf "\n%-36s %9s %24s %8s %8s  %s\n", "build", "s", "backend peak", "stored", "cached", "parts: records r / Mbp, c: chunked"
  split("one parts append", layouts, " ")
  split("one tree (reference_add, highest limit)|parts (reference_add)|a part per record (reference_append)", names, "|")
  for (i = 1; i <= 3; i++) {
    l = layouts[i]
    printf "%-36s %9.2f %9s (%4.1f B/base) %8s %8s  %d: %s\n", names[i], secs["build_" l, 1], mb(value["build_" l "_rss"]),
      value["build_" l "_rss"] * 1024 / value["bases"], perbase(value["stored_" l]),
      ("cached_" l in value) ? perbase(value["cached_" l]) : "-", value["parts_" l], value["layout_" l]
  }
  printf "(stored and cached: bytes per base)\n"
  printf "\n%-9s %7s %15s %15s %9s %17s %s\n", "search", "threads", "parts", "one tree", "parts/one", "rows", "EXCEPT ALL both ways"
  split("maxmatch mumcand mum", kinds, " ")
  for (t = 1; t <= 8; t += 7)
    for (i = 1; i <= 3; i++) {
      k = kinds[i]; p = "search_t" t "_" k "_parts"; o = "search_t" t "_" k "_one"
      same = !differs[p] && !differs[o] && value[p] == value[o] && value[p] == value["rows_" k "_parts"] &&
        value[o] == value["rows_" k "_one"] && value["except_" k "_parts_one"] == 0 && value["except_" k "_one_parts"] == 0
      printf "%-9s %7d %15s %15s %9.3f %8d %8d %d, %d: %s\n", k, t, spread(p), spread(o), median(p) / median(o),
        value[p], value[o], value["except_" k "_parts_one"], value["except_" k "_one_parts"], same ? "equal" : "DIFFERENT"
    }
  printf "backend peak while searching (both layouts cached): %s with 1 thread, %s with 8\n",
    mb(value["search_t1_rss"]), mb(value["search_t8_rss"])
  printf "maxmatch rows of the part-per-record reference: %d (%s)\n", value["rows_append_maxmatch"],
    value["rows_append_maxmatch"] == value["rows_maxmatch_one"] ? "equal" : "DIFFERENT"
  for (t = 1; t <= 8; t += 7) {
    e = "emem_t" t
    printf "e-mem -l 50 -n -b -c -t %d: %s s (peak %s); maxmatch parts / e-mem %.3f, one tree / e-mem %.3f\n", t,
      spread(e), mb(emempeak[e]), median("search_t" t "_maxmatch_parts") / median(e),
      median("search_t" t "_maxmatch_one") / median(e)
  }
  printf "rows: e-mem %d, ours %d, EXCEPT ALL %d, %d: %s\n", value["rows_emem"], value["rows_maxmatch_parts"],
    value["except_emem_ours"], value["except_ours_emem"],
    value["rows_emem"] == value["rows_maxmatch_parts"] && value["except_emem_ours"] == 0 &&
    value["except_ours_emem"] == 0 ? "equal" : "DIFFERENT"
  printf "(ratios: median over median; e-mem's times are whole runs, index build included)\n"

  if (!("proxy1_build" in n)) exit
  printf "\nseqmora_proxy, one search thread per shard; runs %d, least / median s\n", value["proxy_runs"]
  printf "%-7s %9s %22s %22s %14s %8s  %s\n", "shards", "build s", "maxmatch s (speed-up)", "mum s (speed-up)",
    "peak RSS/shard", "rows", "placement: shard parts p / Mbp / part numbers"
  for (s = 1; s <= 4; s *= 2) {
    if (!(("proxy" s "_build") in n)) continue
    place = ""
    for (j = 0; j < s; j++) place = place (j ? "  " : "") j ": " value["proxy" s "_shard" j]
    same = !differs["proxy" s "_maxmatch"] && !differs["proxy" s "_mum"] &&
      value["proxy" s "_maxmatch"] == value["fingerprint_maxmatch"] && value["proxy" s "_mum"] == value["fingerprint_mum"]
    printf "%-7d %9.2f %14s (%4.2fx) %14s (%4.2fx) %14s %8s  %s\n", s, secs["proxy" s "_build", 1],
      spread("proxy" s "_maxmatch"), median("proxy1_maxmatch") / median("proxy" s "_maxmatch"),
      spread("proxy" s "_mum"), median("proxy1_mum") / median("proxy" s "_mum"), mb(value["proxy" s "_rss"]),
      same ? "equal" : "DIFFERENT", place
  }
  printf "(rows: count and sum of row hashes against one server's; the copy in one reference_search call)\n"
}
