// Binary transfer of stree values: round trips byte for byte, refusal of
// forged values with 22P03, and values whose meaningless bytes are noise.
#include "pgclient.h"

#include <cstring>

namespace {

// Byte offsets in the binary form (the stored value without its header).
constexpr std::size_t TEXTLENAT = 0;
constexpr std::size_t BRANCHWORDSUSEDAT = 4 * 11;
constexpr std::size_t OPENCHAINAT = 4 * 21;
constexpr std::size_t BRANCHCAPACITYAT = 4 * 24;
constexpr std::size_t TEXTAT = 128;

std::uint32_t wordat(const std::string &b, std::size_t at)
{
  std::uint32_t w;
  std::memcpy(&w, b.data() + at, 4);
  return w;
}

void setwordat(std::string &b, std::size_t at, std::uint32_t w)
{
  std::memcpy(b.data() + at, &w, 4);
}

// Offsets of the tables in the binary form of a value.
struct Tables {
  std::size_t leaf, root, branch;
};

Tables tablesof(const std::string &b)
{
  std::size_t textlen = wordat(b, TEXTLENAT);
  std::size_t leaf = TEXTAT + (textlen + 3) / 4 * 4;
  std::size_t root = leaf + 4 * (textlen + 2);
  return Tables{leaf, root, root + 1024};
}

class StreeBinary : public ::testing::Test {
protected:
  void SetUp() override
  {
    stree = client.typeoid("stree");
    client.ok("CREATE TEMP TABLE trees (id int, tree stree)");
    std::mt19937 rng(11);
    seq = randomsequence(rng, 3000, "acgtn");
    client.ok("INSERT INTO trees VALUES (1, stree_build($1)), (2, 'a'), (3, 'acgtacgt')",
              {{seq, 0, false}});
  }

  // The binary form of tree id, as a binary result of the stree column.
  std::string binaryof(int id)
  {
    Result r =
        client.ok("SELECT tree FROM trees WHERE id = $1", {{std::to_string(id), 0, false}}, true);
    return std::string(PQgetvalue(r.get(), 0, 0), std::size_t(PQgetlength(r.get(), 0, 0)));
  }

  // Sends b as a binary stree parameter; the result of sql over it.
  Result sendtree(const std::string &sql, const std::string &b, bool binaryresult = false)
  {
    return client.run(sql, {{b, stree, true}}, binaryresult);
  }

  Client client;
  Oid stree = 0;
  std::string seq;
};

TEST_F(StreeBinary, ParametersAndResultsRoundTripByteForByte)
{
  for (int id : {1, 2, 3}) {
    std::string b = binaryof(id);
    EXPECT_EQ(b.size() + 4, std::stoul(client.value(
                                "SELECT octet_length(stree_send(tree)) + 4 FROM trees WHERE id = " +
                                std::to_string(id))));
    Result back = sendtree("SELECT $1", b, true);
    ASSERT_EQ(PQresultStatus(back.get()), PGRES_TUPLES_OK) << PQresultErrorMessage(back.get());
    EXPECT_EQ(
        b, std::string(PQgetvalue(back.get(), 0, 0), std::size_t(PQgetlength(back.get(), 0, 0))));
    Result same = sendtree(
        "SELECT stree_send($1) = stree_send(tree) FROM trees WHERE id = " + std::to_string(id), b);
    EXPECT_STREQ(PQgetvalue(same.get(), 0, 0), "t");
  }
}

TEST_F(StreeBinary, CopyBinaryOutAndBackIn)
{
  Result out = client.run("COPY trees TO STDOUT (FORMAT binary)");
  ASSERT_EQ(PQresultStatus(out.get()), PGRES_COPY_OUT);
  std::string data;
  char *chunk = nullptr;
  int n;
  while ((n = PQgetCopyData(client.conn(), &chunk, 0)) > 0) {
    data.append(chunk, std::size_t(n));
    PQfreemem(chunk);
  }
  ASSERT_EQ(n, -1);
  Result done(PQgetResult(client.conn()), PQclear);
  ASSERT_EQ(PQresultStatus(done.get()), PGRES_COMMAND_OK);

  client.ok("CREATE TEMP TABLE copied (id int, tree stree)");
  Result in = client.run("COPY copied FROM STDIN (FORMAT binary)");
  ASSERT_EQ(PQresultStatus(in.get()), PGRES_COPY_IN);
  ASSERT_EQ(PQputCopyData(client.conn(), data.data(), int(data.size())), 1);
  ASSERT_EQ(PQputCopyEnd(client.conn(), nullptr), 1);
  Result loaded(PQgetResult(client.conn()), PQclear);
  ASSERT_EQ(PQresultStatus(loaded.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(loaded.get());
  EXPECT_EQ(client.value("SELECT count(*) FROM trees t JOIN copied c USING (id) "
                         "WHERE stree_send(t.tree) = stree_send(c.tree)"),
            "3");
}

TEST_F(StreeBinary, ForgedValuesAreRefusedAndTheConnectionStaysUsable)
{
  std::string good = binaryof(1);
  Tables t = tablesof(good);
  std::uint32_t used = wordat(good, BRANCHWORDSUSEDAT);
  struct Forgery {
    const char *name;
    std::string b;
  };
  std::vector<Forgery> forged;
  auto with = [&](const char *name, auto change) {
    std::string b = good;
    change(b);
    forged.push_back({name, b});
  };
  with("one leaf reference",
       [&](std::string &b) { setwordat(b, t.leaf + 4 * 17, 0x40000000 | 2999); });
  with("one root successor", [&](std::string &b) { setwordat(b, t.root + 4 * 'g', 5); });
  with("one branch child",
       [&](std::string &b) { setwordat(b, t.branch + 4 * (used - 5), 0x40000000); });
  with("a branch reference past the used words",
       [&](std::string &b) { setwordat(b, t.branch, used); });
  with("wrong size", [&](std::string &b) { b.append(4, '\0'); });
  with("truncated body", [&](std::string &b) { b.resize(b.size() - 1000); });
  with("record only", [&](std::string &b) { b.resize(100); });
  with("textlen word", [&](std::string &b) { setwordat(b, TEXTLENAT, 2999); });
  with("branchcapacity word",
       [&](std::string &b) { setwordat(b, BRANCHCAPACITYAT, wordat(b, BRANCHCAPACITYAT) + 1); });
  with("branchwordsused word", [&](std::string &b) { setwordat(b, BRANCHWORDSUSEDAT, used + 3); });
  with("open chain word", [&](std::string &b) { setwordat(b, OPENCHAINAT, 1); });
  with("text byte", [&](std::string &b) { b[TEXTAT + 5] = 'U'; });

  for (const Forgery &f : forged) {
    Result r = sendtree("SELECT $1 IS NOT NULL", f.b);
    EXPECT_EQ(sqlstate(r.get()), "22P03") << f.name << ": " << PQresultErrorMessage(r.get());
    Result copyin = sendtree("INSERT INTO trees VALUES (9, $1)", f.b);
    EXPECT_EQ(sqlstate(copyin.get()), "22P03") << f.name;
    EXPECT_EQ(client.value("SELECT count(*) FROM trees WHERE id = 9"), "0") << f.name;
    EXPECT_EQ(client.value("SELECT maxmatchcount(tree, 'acgt', false, 2, false) FROM trees "
                           "WHERE id = 3"),
              "2")
        << f.name;
  }
  EXPECT_EQ(PQstatus(client.conn()), CONNECTION_OK);
  EXPECT_EQ(liveengineblocks(client), 0);
}

// Noise in each region that the layout ignores: received, the value is
// stored and sent back as this extension writes it.
TEST_F(StreeBinary, NoiseInEachIgnoredRegionIsStoredCanonical)
{
  std::string clean = binaryof(2); // 'a': filler after the text, unused branch slots
  Tables t = tablesof(clean);
  std::uint32_t used = wordat(clean, BRANCHWORDSUSEDAT);
  std::size_t textlen = wordat(clean, TEXTLENAT);
  struct Noise {
    const char *region;
    std::size_t at;
  } noises[] = {{"record word 1", 4 * 1},
                {"record word 22", 4 * 22},
                {"record word 31", 4 * 31},
                {"filler after the text", TEXTAT + textlen},
                {"last leaf word", t.leaf + 4 * (textlen + 1)},
                {"first unused branch slot", t.branch + 4 * std::size_t(used)},
                {"last unused branch slot", clean.size() - 4}};
  for (const Noise &n : noises) {
    std::string noisy = clean;
    noisy[n.at] = char(0xA5);
    ASSERT_NE(noisy, clean) << n.region;
    for (const char *sql : {"SELECT $1", "SELECT stree_send($1)::stree"}) {
      Result back = sendtree(sql, noisy, true);
      ASSERT_EQ(PQresultStatus(back.get()), PGRES_TUPLES_OK)
          << n.region << ": " << PQresultErrorMessage(back.get());
      EXPECT_EQ(
          std::string(PQgetvalue(back.get(), 0, 0), std::size_t(PQgetlength(back.get(), 0, 0))),
          clean)
          << n.region << ", " << sql;
    }
  }
}

TEST_F(StreeBinary, NoiseInMeaninglessWordsLoadsAndSearchesLikeTheCleanValue)
{
  std::string clean = binaryof(1);
  Tables t = tablesof(clean);
  std::uint32_t used = wordat(clean, BRANCHWORDSUSEDAT);
  std::string noisy = clean;
  for (std::size_t k : {1,  2,  3,  4,  5,  7,  8,  9,  10, 12, 14, 15, 16,
                        17, 18, 19, 20, 22, 23, 25, 26, 27, 28, 29, 30, 31})
    setwordat(noisy, 4 * k, 0xA5A5A5A5u ^ std::uint32_t(k));
  for (std::size_t at = TEXTAT + seq.size(); at < t.leaf; at++)
    noisy[at] = char(0xEE);
  setwordat(noisy, t.leaf + 4 * (seq.size() + 1), 0xFFFFFFFF);
  for (std::size_t at = t.branch + 4 * std::size_t(used); at < noisy.size(); at++)
    noisy[at] = char(at * 7);
  ASSERT_NE(noisy, clean);

  Result stored = sendtree("INSERT INTO trees VALUES (4, $1)", noisy);
  ASSERT_EQ(PQresultStatus(stored.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(stored.get());
  EXPECT_EQ(binaryof(4), clean);
  EXPECT_EQ(client.value("SELECT stree_text(tree) FROM trees WHERE id = 4"), seq);
  std::mt19937 rng(12);
  for (int i = 0; i < 20; i++) {
    std::string query = seq.substr(std::size_t(i) * 100, 200) + randomsequence(rng, 50);
    for (const char *mum : {"false", "true"}) {
      std::string compare =
          std::string("SELECT (SELECT array_agg(m) FROM maxmatch0(n.tree, $1, ") + mum +
          ", 6) AS m) IS NOT DISTINCT FROM (SELECT array_agg(m) FROM maxmatch0(c.tree, $1, " + mum +
          ", 6) AS m) AND (SELECT array_agg(m) FROM maxmatch(n.tree, $1, " + mum +
          ", 6) AS m) IS NOT DISTINCT FROM (SELECT array_agg(m) FROM maxmatch(c.tree, $1, " + mum +
          ", 6) AS m) FROM trees n, trees c WHERE n.id = 4 AND c.id = 1";
      EXPECT_EQ(client.value(compare, {{query, 0, false}}), "t") << "query " << i << " mum " << mum;
    }
  }
}

} // namespace
