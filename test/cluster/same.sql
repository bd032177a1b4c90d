-- Searches through the proxy against the same searches here, on one
-- server holding every reference: one line per kind of match, choice of
-- strands and acgtonly (MUM searches of the references of several
-- records match a, c, g and t only), with the rows found and the rows
-- found by only one side: of reference_search of all queries at once
-- and of each, of reference_count, and of reference_matches of the
-- references in parts.
WITH kinds(kind, acgtonly) AS (VALUES ('maxmatch', true), ('mumcand', true), ('mum', true),
                                      ('maxmatch', false)),
strands(strands) AS (VALUES ('forward'), ('reverse'), ('both')),
queries AS (SELECT array_agg(seq ORDER BY id) AS seqs FROM fixture_queries),
one AS (SELECT kind, acgtonly, strands, m.* FROM kinds, strands, queries,
        LATERAL public.reference_search(seqs, kind, strands, 12, acgtonly) AS m),
proxy AS (SELECT kind, acgtonly, strands, m.* FROM kinds, strands, queries,
          LATERAL seqmora_proxy.reference_search(seqs, kind, strands, 12, acgtonly) AS m),
single AS (SELECT kind, acgtonly, strands, id, m.* FROM kinds, strands, fixture_queries,
           LATERAL seqmora_proxy.reference_search(seq, kind, strands, 12, acgtonly) AS m),
counted AS (SELECT kind, acgtonly, strands, c.* FROM kinds, strands, fixture_queries,
            LATERAL seqmora_proxy.reference_count(seq, kind, strands, 12, acgtonly) AS c),
counted1 AS (SELECT kind, acgtonly, strands, c.* FROM kinds, strands, fixture_queries,
             LATERAL public.reference_count(seq, kind, strands, 12, acgtonly) AS c),
parted AS (SELECT name FROM fixture_refs WHERE cardinality(records) > 1),
matched AS (SELECT kind, acgtonly, strands, id, m.* FROM kinds, strands, fixture_queries, parted,
            LATERAL seqmora_proxy.reference_matches(name, seq, kind, strands, 12, acgtonly) AS m),
matched1 AS (SELECT kind, acgtonly, strands, id, m.* FROM kinds, strands, fixture_queries, parted,
             LATERAL public.reference_matches(name, seq, kind, strands, 12, acgtonly) AS m)
SELECT kind || CASE WHEN acgtonly THEN '' ELSE '/all' END, strands,
       (SELECT count(*) FROM one WHERE one.kind = k.kind AND one.acgtonly = k.acgtonly AND one.strands = s.strands) AS found,
       (SELECT count(*) FROM ((SELECT * FROM one EXCEPT ALL SELECT * FROM proxy)
                              UNION ALL (SELECT * FROM proxy EXCEPT ALL SELECT * FROM one)) AS d
        WHERE d.kind = k.kind AND d.acgtonly = k.acgtonly AND d.strands = s.strands) AS batch_differ,
       (SELECT count(*) FROM ((SELECT * FROM one EXCEPT ALL SELECT * FROM single)
                              UNION ALL (SELECT * FROM single EXCEPT ALL SELECT * FROM one)) AS d
        WHERE d.kind = k.kind AND d.acgtonly = k.acgtonly AND d.strands = s.strands) AS single_differ,
       (SELECT count(*) FROM ((SELECT * FROM counted1 EXCEPT ALL SELECT * FROM counted)
                              UNION ALL (SELECT * FROM counted EXCEPT ALL SELECT * FROM counted1)) AS d
        WHERE d.kind = k.kind AND d.acgtonly = k.acgtonly AND d.strands = s.strands) AS count_differ,
       (SELECT count(*) FROM ((SELECT * FROM matched1 EXCEPT ALL SELECT * FROM matched)
                              UNION ALL (SELECT * FROM matched EXCEPT ALL SELECT * FROM matched1)) AS d
        WHERE d.kind = k.kind AND d.acgtonly = k.acgtonly AND d.strands = s.strands) AS matches_differ
FROM kinds AS k, strands AS s
ORDER BY acgtonly DESC, 1, 2;
