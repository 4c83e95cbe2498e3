#include "dbf/cdx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "dbf/codec.h"
#include "dbf/locks.h"

namespace dbf::detail {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr int kLeafData = 488;       // bytes of a leaf page after its 24-byte head
constexpr int kInteriorData = 500;   // bytes of an interior page after its 12-byte head
constexpr std::uint16_t kAttrRoot = 1, kAttrLeaf = 2;
constexpr int kMaxDepth = 256;        // deeper than any sound tree: a damaged one loops

[[noreturn]] void corrupt(const std::string& path, const std::string& why) {
  throw CdxError("Corruption detected: " + path + " (" + why + ")", 0);
}

int bit_len(std::uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// A page as a list of entries.
struct Node {
  std::uint32_t off = 0;
  std::uint16_t attr = 0;
  std::uint32_t left = kNone, right = kNone;
  std::vector<std::string> keys;
  std::vector<std::uint32_t> recs;
  std::vector<std::uint32_t> kids;  // interior pages only

  bool leaf() const { return attr & kAttrLeaf; }
  std::size_t size() const { return recs.size(); }
  void insert(std::size_t at, std::string k, std::uint32_t r, std::uint32_t kid = 0) {
    keys.insert(keys.begin() + static_cast<long>(at), std::move(k));
    recs.insert(recs.begin() + static_cast<long>(at), r);
    if (!leaf()) kids.insert(kids.begin() + static_cast<long>(at), kid);
  }
  void erase(std::size_t at) {
    keys.erase(keys.begin() + static_cast<long>(at));
    recs.erase(recs.begin() + static_cast<long>(at));
    if (!leaf()) kids.erase(kids.begin() + static_cast<long>(at));
  }
};

// Bit layout of a leaf's packed entries: as narrow as the key length and
// the largest record number allow, as the family's own writers do.
struct LeafLayout {
  int rec_bits, dup_bits, trail_bits, bytes;
};

LeafLayout layout_for(int key_len, std::uint32_t max_rec) {
  LeafLayout l;
  l.dup_bits = l.trail_bits = bit_len(static_cast<std::uint32_t>(key_len));
  int rec = std::max(1, bit_len(max_rec));
  l.bytes = (rec + l.dup_bits + l.trail_bits + 7) / 8;
  l.rec_bits = std::min(32, l.bytes * 8 - l.dup_bits - l.trail_bits);
  return l;
}

int trail_of(std::string_view k, char pad) {
  int n = 0;
  for (std::size_t i = k.size(); i > 0 && k[i - 1] == pad; --i) ++n;
  return n;
}

int shared_prefix(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return static_cast<int>(i);
}

// Leading bytes a key takes from the previous one: never from the pad
// bytes either key drops at its end (readers rebuild those as they like).
int dup_count(std::string_view prev, std::string_view cur, int key_len, int cur_trail, char pad) {
  return std::min({shared_prefix(prev, cur), key_len - cur_trail, key_len - trail_of(prev, pad)});
}

// Bytes the entries of a leaf take (entry heads and key rests).
int leaf_bytes(const Node& n, int key_len, char pad, const LeafLayout& l) {
  int total = 0;
  for (std::size_t i = 0; i < n.size(); ++i) {
    int trail = trail_of(n.keys[i], pad);
    int dup = i == 0 ? 0 : dup_count(n.keys[i - 1], n.keys[i], key_len, trail, pad);
    total += l.bytes + key_len - dup - trail;
  }
  return total;
}

std::uint32_t max_rec(const Node& n) {
  std::uint32_t m = 1;
  for (auto r : n.recs) m = std::max(m, r);
  return m;
}

bool leaf_fits(const Node& n, int key_len, char pad) {
  return leaf_bytes(n, key_len, pad, layout_for(key_len, max_rec(n))) <= kLeafData;
}

int interior_capacity(int key_len) { return kInteriorData / (key_len + 8); }

bool fits(const Node& n, int key_len, char pad) {
  if (n.leaf()) return leaf_fits(n, key_len, pad);
  return static_cast<int>(n.size()) <= interior_capacity(key_len);
}

void encode(const Node& n, int key_len, char pad, unsigned char* p) {
  std::memset(p, 0, kCdxPage);
  put_le16(p, n.attr);
  put_le16(p + 2, static_cast<std::uint32_t>(n.size()));
  put_le32(p + 4, n.left);
  put_le32(p + 8, n.right);
  if (!n.leaf()) {
    if (n.kids.size() != n.size()) throw CdxError("Corruption detected: interior page", 0);
    unsigned char* e = p + 12;
    for (std::size_t i = 0; i < n.size(); ++i) {
      std::memcpy(e, n.keys[i].data(), static_cast<std::size_t>(key_len));
      put_be32(e + key_len, n.recs[i]);
      put_be32(e + key_len + 4, n.kids[i]);
      e += key_len + 8;
    }
    return;
  }
  LeafLayout l = layout_for(key_len, max_rec(n));
  int used = leaf_bytes(n, key_len, pad, l);
  put_le16(p + 12, static_cast<std::uint32_t>(kLeafData - used));
  put_le32(p + 14, l.rec_bits >= 32 ? 0xFFFFFFFFu : ((1u << l.rec_bits) - 1));
  p[18] = static_cast<unsigned char>((1u << l.dup_bits) - 1);
  p[19] = static_cast<unsigned char>((1u << l.trail_bits) - 1);
  p[20] = static_cast<unsigned char>(l.rec_bits);
  p[21] = static_cast<unsigned char>(l.dup_bits);
  p[22] = static_cast<unsigned char>(l.trail_bits);
  p[23] = static_cast<unsigned char>(l.bytes);
  std::size_t end = kCdxPage;
  for (std::size_t i = 0; i < n.size(); ++i) {
    const std::string& k = n.keys[i];
    int trail = trail_of(k, pad);
    int dup = i == 0 ? 0 : dup_count(n.keys[i - 1], k, key_len, trail, pad);
    std::uint64_t v = n.recs[i] | (static_cast<std::uint64_t>(dup) << l.rec_bits) |
                      (static_cast<std::uint64_t>(trail) << (l.rec_bits + l.dup_bits));
    unsigned char* e = p + 24 + i * static_cast<std::size_t>(l.bytes);
    for (int b = 0; b < l.bytes; ++b) e[b] = static_cast<unsigned char>((v >> (8 * b)) & 0xFF);
    std::size_t len = static_cast<std::size_t>(key_len - dup - trail);
    end -= len;
    std::memcpy(p + end, k.data() + dup, len);
  }
}

Node decode(const unsigned char* p, std::uint32_t off, int key_len, char pad, const std::string& path) {
  Node n;
  n.off = off;
  n.attr = le16(p);
  std::size_t count = le16(p + 2);
  n.left = le32(p + 4);
  n.right = le32(p + 8);
  if (!n.leaf()) {
    if (12 + count * static_cast<std::size_t>(key_len + 8) > kCdxPage) corrupt(path, "interior page");
    const unsigned char* e = p + 12;
    for (std::size_t i = 0; i < count; ++i) {
      n.keys.emplace_back(reinterpret_cast<const char*>(e), static_cast<std::size_t>(key_len));
      n.recs.push_back(be32(e + key_len));
      n.kids.push_back(be32(e + key_len + 4));
      e += key_len + 8;
    }
    return n;
  }
  std::uint32_t rec_mask = le32(p + 14);
  unsigned dup_mask = p[18], trail_mask = p[19];
  int rec_bits = p[20], dup_bits = p[21], trail_bits = p[22];
  int bytes = p[23];
  if (bytes < 1 || bytes > 8 || rec_bits > 32 || rec_bits + dup_bits + trail_bits > bytes * 8 ||
      24 + count * static_cast<std::size_t>(bytes) > kCdxPage)
    corrupt(path, "leaf page");
  std::size_t end = kCdxPage;
  const std::size_t heads_end = 24 + count * static_cast<std::size_t>(bytes);
  std::string prev;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* e = p + 24 + i * static_cast<std::size_t>(bytes);
    std::uint64_t v = 0;
    for (int b = bytes - 1; b >= 0; --b) v = (v << 8) | e[b];
    std::uint32_t rec = static_cast<std::uint32_t>(v & rec_mask);
    int dup = static_cast<int>((v >> rec_bits) & dup_mask);
    // Eight bytes with no trailing-blank count: nothing above the duplicates
    // (shifting a 64-bit value by 64 is undefined).
    const int trail_shift = rec_bits + dup_bits;
    int trail = trail_shift < 64 ? static_cast<int>((v >> trail_shift) & trail_mask) : 0;
    int len = key_len - dup - trail;
    if (len < 0 || dup > static_cast<int>(prev.size()) || end < heads_end + static_cast<std::size_t>(len))
      corrupt(path, "leaf entry");
    end -= static_cast<std::size_t>(len);
    std::string k = prev.substr(0, static_cast<std::size_t>(dup));
    k.append(reinterpret_cast<const char*>(p + end), static_cast<std::size_t>(len));
    k.append(static_cast<std::size_t>(trail), pad);
    n.keys.push_back(k);
    n.recs.push_back(rec);
    prev = std::move(k);
  }
  return n;
}

// The B-tree of one tag (or of the tag directory) in one file.
class Tree {
 public:
  Tree(CdxFile& f, CdxTag& t) : f_(f), t_(t) {}

  Node load(std::uint32_t off) {
    unsigned char p[kCdxPage];
    f_.read_page(off, p);
    return decode(p, off, t_.key_len, t_.pad, f_.path());
  }
  void store(const Node& n) {
    unsigned char p[kCdxPage];
    encode(n, t_.key_len, t_.pad, p);
    f_.write_at(n.off, p, kCdxPage);
  }

  int cmp(std::string_view a, std::uint32_t ra, std::string_view b, std::uint32_t rb) const {
    return compare_entries(a, ra, b, rb, t_.descending);
  }
  int cmp_key(std::string_view a, std::string_view b) const {
    int c = a.compare(b);
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return t_.descending ? -c : c;
  }

  struct Step {
    Node node;
    std::size_t idx;
  };

  // The leaf where (key, rec) belongs, with the interior pages above it.
  Node descend(std::string_view key, std::uint32_t rec, std::vector<Step>& path) {
    Node n = load(t_.root);
    for (int depth = 0; !n.leaf(); ++depth) {
      if (n.size() == 0 || depth > kMaxDepth) corrupt(f_.path(), "empty interior page");
      std::size_t i = 0;
      while (i + 1 < n.size() && cmp(n.keys[i], n.recs[i], key, rec) < 0) ++i;
      std::uint32_t kid = n.kids[i];
      path.push_back({std::move(n), i});
      n = load(kid);
    }
    return n;
  }

  // The first entry whose key is not below `key` (keys only).
  bool first_at_least(std::string_view key, Node& leaf, std::size_t& pos) {
    Node n = load(t_.root);
    for (int depth = 0; !n.leaf(); ++depth) {
      if (n.size() == 0 || depth > kMaxDepth) corrupt(f_.path(), "empty interior page");
      std::size_t i = 0;
      while (i + 1 < n.size() && cmp_key(n.keys[i], key) < 0) ++i;
      n = load(n.kids[i]);
    }
    for (int hops = 0;; ++hops) {
      for (std::size_t i = 0; i < n.size(); ++i)
        if (cmp_key(n.keys[i], key) >= 0) {
          leaf = std::move(n);
          pos = i;
          return true;
        }
      if (n.right == kNone || hops > 1) return false;
      n = load(n.right);
    }
  }

  bool has_key(std::string_view key) {
    Node leaf;
    std::size_t pos = 0;
    return first_at_least(key, leaf, pos) && cmp_key(leaf.keys[pos], key) == 0;
  }

  bool insert(std::string_view key, std::uint32_t rec) {
    if (t_.unique() && has_key(key)) return false;
    std::vector<Step> path;
    Node leaf = descend(key, rec, path);
    std::size_t pos = 0;
    while (pos < leaf.size() && cmp(leaf.keys[pos], leaf.recs[pos], key, rec) < 0) ++pos;
    leaf.insert(pos, std::string(key), rec);
    place(leaf, path, pos);
    return true;
  }

  bool remove(std::string_view key, std::uint32_t rec) {
    std::vector<Step> path;
    Node leaf = descend(key, rec, path);
    std::size_t pos = leaf.size();
    for (std::size_t i = 0; i < leaf.size(); ++i)
      if (leaf.recs[i] == rec && leaf.keys[i] == key) pos = i;
    if (pos == leaf.size()) {
      // Equal keys ordered otherwise than by record number: look through
      // every page that can hold the key.
      path.clear();
      if (!search(load(t_.root), key, rec, path, leaf, pos)) return false;
    }
    leaf.erase(pos);
    if (leaf.size() == 0 && !path.empty()) {
      unlink(leaf);
      drop_child(path);
      f_.free_page(leaf.off);
    } else if (!fits(leaf, t_.key_len, t_.pad)) {
      // A shorter shared prefix with the new neighbour can make it grow.
      split(leaf, path);
    } else {
      store(leaf);
      refresh_up(path, leaf);
      merge(leaf, path);
    }
    collapse_root();
    return true;
  }

  // Builds the pages of `sorted` at the end of the file; returns the root.
  std::uint32_t build(const KeyList& sorted) {
    const int kl = t_.key_len;
    std::uint32_t maxr = 1;
    for (auto r : sorted.recs) maxr = std::max(maxr, r);
    const LeafLayout l = layout_for(kl, maxr);
    // Leaves, each filled as far as it goes.
    std::vector<std::pair<std::size_t, std::size_t>> leaves;  // [first, end)
    {
      std::size_t first = 0;
      int used = 0;
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        std::string_view k = sorted.key(i);
        int trail = trail_of(k, t_.pad);
        int dup = i == first ? 0 : dup_count(sorted.key(i - 1), k, kl, trail, t_.pad);
        int need = l.bytes + kl - dup - trail;
        if (i > first && used + need > kLeafData) {
          leaves.emplace_back(first, i);
          first = i;
          trail = trail_of(k, t_.pad);
          need = l.bytes + kl - trail;
          used = 0;
        }
        used += need;
      }
      leaves.emplace_back(first, sorted.size());
    }
    std::vector<std::uint32_t> offs = f_.alloc_some(static_cast<std::uint32_t>(leaves.size()));
    std::string buf(leaves.size() * kCdxPage, '\0');
    // Entries of the level above: the last key of each page.
    std::vector<std::string> up_keys;
    std::vector<std::uint32_t> up_recs, up_kids;
    for (std::size_t p = 0; p < leaves.size(); ++p) {
      Node n;
      n.off = offs[p];
      n.attr = kAttrLeaf | (leaves.size() == 1 ? kAttrRoot : 0);
      n.left = p == 0 ? kNone : offs[p - 1];
      n.right = p + 1 == leaves.size() ? kNone : offs[p + 1];
      for (std::size_t i = leaves[p].first; i < leaves[p].second; ++i) {
        n.keys.emplace_back(sorted.key(i));
        n.recs.push_back(sorted.recs[i]);
      }
      encode(n, kl, t_.pad, reinterpret_cast<unsigned char*>(buf.data()) + p * kCdxPage);
      if (n.size()) {
        up_keys.push_back(n.keys.back());
        up_recs.push_back(n.recs.back());
        up_kids.push_back(n.off);
      }
    }
    f_.write_pages(offs, buf);
    if (leaves.size() == 1) return offs[0];
    // Interior levels until one page holds them all.
    const std::size_t cap = static_cast<std::size_t>(interior_capacity(kl));
    for (;;) {
      std::size_t pages = (up_kids.size() + cap - 1) / cap;
      // Even pages rather than a last one with a single entry.
      std::size_t per = (up_kids.size() + pages - 1) / pages;
      std::vector<std::uint32_t> loffs = f_.alloc_some(static_cast<std::uint32_t>(pages));
      std::string lbuf(pages * kCdxPage, '\0');
      std::vector<std::string> nk;
      std::vector<std::uint32_t> nr, nkid;
      for (std::size_t p = 0; p < pages; ++p) {
        Node n;
        n.off = loffs[p];
        n.attr = pages == 1 ? kAttrRoot : 0;
        n.left = p == 0 ? kNone : loffs[p - 1];
        n.right = p + 1 == pages ? kNone : loffs[p + 1];
        for (std::size_t i = p * per; i < std::min(up_kids.size(), (p + 1) * per); ++i) {
          n.keys.push_back(up_keys[i]);
          n.recs.push_back(up_recs[i]);
          n.kids.push_back(up_kids[i]);
        }
        encode(n, kl, t_.pad, reinterpret_cast<unsigned char*>(lbuf.data()) + p * kCdxPage);
        nk.push_back(n.keys.back());
        nr.push_back(n.recs.back());
        nkid.push_back(n.off);
      }
      f_.write_pages(loffs, lbuf);
      if (pages == 1) return loffs[0];
      up_keys.swap(nk);
      up_recs.swap(nr);
      up_kids.swap(nkid);
    }
  }

  void read_all(KeyList& out) {
    Node n = load(t_.root);
    for (int depth = 0; !n.leaf(); ++depth) {
      if (n.size() == 0 || depth > kMaxDepth) {
        if (n.size() == 0) return;  // an empty interior root holds nothing
        corrupt(f_.path(), "tree depth");
      }
      n = load(n.kids[0]);
    }
    // A chain of right links longer than the file has pages runs in a circle.
    std::uint64_t limit = f_.page_count();
    for (;;) {
      for (std::size_t i = 0; i < n.size(); ++i) {
        out.keys.append(n.keys[i]);
        out.recs.push_back(n.recs[i]);
      }
      if (n.right == kNone) break;
      if (--limit == 0) corrupt(f_.path(), "leaf chain");
      n = load(n.right);
    }
  }

  std::string verify() {
    std::string err;
    std::vector<std::uint32_t> level_first;
    std::string last_key;
    std::uint32_t last_rec = 0;
    bool any = false;
    std::function<bool(std::uint32_t, int, bool, std::string*, std::uint32_t*)> walk =
        [&](std::uint32_t off, int depth, bool is_root, std::string* max_key, std::uint32_t* max_rec) -> bool {
      Node n = load(off);
      if (bool(n.attr & kAttrRoot) != is_root) return err = "root flag of page " + std::to_string(off), false;
      if (depth > kMaxDepth) return err = "depth", false;
      if (static_cast<int>(level_first.size()) <= depth) {
        if (n.left != kNone) return err = "first page of a level has a left page " + std::to_string(off), false;
        level_first.push_back(off);
      }
      if (n.size() == 0 && !is_root) return err = "empty page " + std::to_string(off), false;
      if (n.leaf()) {
        for (std::size_t i = 0; i < n.size(); ++i) {
          if (any && cmp(last_key, last_rec, n.keys[i], n.recs[i]) >= 0)
            return err = "order at page " + std::to_string(off), false;
          last_key = n.keys[i];
          last_rec = n.recs[i];
          any = true;
        }
      } else {
        for (std::size_t i = 0; i < n.size(); ++i) {
          std::string k;
          std::uint32_t r = 0;
          if (!walk(n.kids[i], depth + 1, false, &k, &r)) return false;
          if (k != n.keys[i] || r != n.recs[i])
            return err = "entry " + std::to_string(i) + " of page " + std::to_string(off) + " is not its child's last", false;
          if (i > 0) {
            Node prev = load(n.kids[i - 1]);
            if (prev.right != n.kids[i]) return err = "right link of page " + std::to_string(prev.off), false;
            Node cur = load(n.kids[i]);
            if (cur.left != n.kids[i - 1]) return err = "left link of page " + std::to_string(cur.off), false;
          }
        }
      }
      if (max_key && n.size()) {
        *max_key = n.keys.back();
        *max_rec = n.recs.back();
      }
      return true;
    };
    walk(t_.root, 0, true, nullptr, nullptr);
    return err;
  }

  // Every page of the tree; nothing when it cannot be walked soundly (its
  // pages then stay where they are rather than be handed out twice).
  std::vector<std::uint32_t> pages() {
    std::vector<std::uint32_t> out;
    std::set<std::uint32_t> seen;
    std::function<bool(std::uint32_t, int)> walk = [&](std::uint32_t off, int depth) {
      if (depth > kMaxDepth || !seen.insert(off).second) return false;
      Node n = load(off);
      out.push_back(off);
      if (!n.leaf())
        for (std::uint32_t kid : n.kids)
          if (!walk(kid, depth + 1)) return false;
      return true;
    };
    try {
      if (!walk(t_.root, 0)) return {};
    } catch (const CdxError&) {
      return {};
    }
    return out;
  }

  void write_root(std::uint32_t root) {
    t_.root = root;
    unsigned char b[4];
    put_le32(b, root);
    f_.write_at(t_.header, b, 4);
  }

 private:
  // A changed page back in the file: split when it no longer fits, and the
  // pages above told of its new last entry.
  // `added`: the position of an entry just added to the page, if any.
  void place(Node& n, std::vector<Step>& path, std::size_t added = SIZE_MAX) {
    if (!fits(n, t_.key_len, t_.pad)) {
      split(n, path, added);
      return;
    }
    store(n);
    refresh_up(path, n);
  }

  void refresh_up(std::vector<Step>& path, const Node& child) {
    if (child.size() == 0) return;
    std::string key = child.keys.back();
    std::uint32_t rec = child.recs.back();
    for (std::size_t lv = path.size(); lv > 0; --lv) {
      Step& s = path[lv - 1];
      if (s.node.keys[s.idx] == key && s.node.recs[s.idx] == rec) break;
      s.node.keys[s.idx] = key;
      s.node.recs[s.idx] = rec;
      store(s.node);
      if (s.idx + 1 != s.node.size()) break;
    }
  }

  std::size_t split_point(const Node& n, std::size_t added) {
    // Entries added in order (new records with growing keys, or the reverse)
    // leave full pages behind them rather than half-empty ones.
    if (added + 1 == n.size()) return n.size() - 1;
    if (added == 0 && n.size() > 1) return 1;
    if (!n.leaf()) return n.size() / 2;
    // Half of the bytes on each side.
    LeafLayout l = layout_for(t_.key_len, max_rec(n));
    Node probe;
    probe.attr = n.attr;
    int total = leaf_bytes(n, t_.key_len, t_.pad, l), acc = 0;
    for (std::size_t i = 0; i < n.size(); ++i) {
      int trail = trail_of(n.keys[i], t_.pad);
      int dup = i == 0 ? 0 : dup_count(n.keys[i - 1], n.keys[i], t_.key_len, trail, t_.pad);
      acc += l.bytes + t_.key_len - dup - trail;
      if (acc * 2 >= total) return std::clamp<std::size_t>(i + 1, 1, n.size() - 1);
    }
    return n.size() / 2;
  }

  void split(Node& n, std::vector<Step>& path, std::size_t added = SIZE_MAX) {
    std::size_t mid = split_point(n, added);
    Node right;
    right.attr = static_cast<std::uint16_t>(n.attr & ~kAttrRoot);
    right.off = f_.alloc_page();
    for (std::size_t i = mid; i < n.size(); ++i) {
      right.keys.push_back(n.keys[i]);
      right.recs.push_back(n.recs[i]);
      if (!n.leaf()) right.kids.push_back(n.kids[i]);
    }
    n.keys.resize(mid);
    n.recs.resize(mid);
    if (!n.leaf()) n.kids.resize(mid);
    const bool was_root = n.attr & kAttrRoot;
    n.attr = static_cast<std::uint16_t>(n.attr & ~kAttrRoot);
    right.left = n.off;
    right.right = n.right;
    n.right = right.off;
    if (!fits(n, t_.key_len, t_.pad) || !fits(right, t_.key_len, t_.pad)) corrupt(f_.path(), "split");
    // New page first, then its neighbours, then the page above.
    store(right);
    if (right.right != kNone) {
      Node far = load(right.right);
      far.left = right.off;
      store(far);
    }
    store(n);
    if (was_root || path.empty()) {
      Node root;
      root.attr = kAttrRoot;
      root.off = f_.alloc_page();
      root.insert(0, n.keys.back(), n.recs.back(), n.off);
      root.insert(1, right.keys.back(), right.recs.back(), right.off);
      store(root);
      write_root(root.off);
      return;
    }
    Step s = std::move(path.back());
    path.pop_back();
    Node& parent = s.node;
    parent.keys[s.idx] = n.keys.back();
    parent.recs[s.idx] = n.recs.back();
    parent.insert(s.idx + 1, right.keys.back(), right.recs.back(), right.off);
    place(parent, path, s.idx + 1);
  }

  void unlink(const Node& n) {
    if (n.left != kNone) {
      Node l = load(n.left);
      l.right = n.right;
      store(l);
    }
    if (n.right != kNone) {
      Node r = load(n.right);
      r.left = n.left;
      store(r);
    }
  }

  // Removes the entry of an emptied child from the page above.
  void drop_child(std::vector<Step>& path) {
    Step s = std::move(path.back());
    path.pop_back();
    Node& p = s.node;
    p.erase(s.idx);
    if (p.size() == 0) {
      if (path.empty()) {
        // The whole tree is empty: the root becomes an empty leaf.
        Node leaf;
        leaf.off = p.off;
        leaf.attr = kAttrRoot | kAttrLeaf;
        store(leaf);
        return;
      }
      unlink(p);
      drop_child(path);
      f_.free_page(p.off);
      return;
    }
    store(p);
    refresh_up(path, p);
    merge(p, path);
  }

  // A page that holds less than half of what it can is joined with a
  // neighbour under the same parent when both fit in one page.
  void merge(Node& n, std::vector<Step>& path) {
    if (path.empty()) return;
    if (n.leaf()) {
      LeafLayout l = layout_for(t_.key_len, max_rec(n));
      if (leaf_bytes(n, t_.key_len, t_.pad, l) * 2 >= kLeafData) return;
    } else if (static_cast<int>(n.size()) * 2 > interior_capacity(t_.key_len)) {
      return;
    }
    Step& s = path.back();
    Node& parent = s.node;
    for (int side : {1, -1}) {
      if ((side == 1 && s.idx + 1 >= parent.size()) || (side == -1 && s.idx == 0)) continue;
      std::size_t other_idx = side == 1 ? s.idx + 1 : s.idx - 1;
      Node other = load(parent.kids[other_idx]);
      // Pages of one level are all leaves or all interior pages.
      if (other.leaf() != n.leaf()) corrupt(f_.path(), "pages of one level");
      Node& left = side == 1 ? n : other;
      Node& right = side == 1 ? other : n;
      Node joined = left;
      for (std::size_t i = 0; i < right.size(); ++i) {
        joined.keys.push_back(right.keys[i]);
        joined.recs.push_back(right.recs[i]);
        if (!right.leaf()) joined.kids.push_back(right.kids[i]);
      }
      joined.right = right.right;
      if (!fits(joined, t_.key_len, t_.pad)) continue;
      std::size_t left_idx = side == 1 ? s.idx : other_idx;
      const std::uint32_t gone = right.off;
      store(joined);
      if (joined.right != kNone) {
        Node far = load(joined.right);
        far.left = joined.off;
        store(far);
      }
      // The right page's entry now leads to the joined page.
      parent.kids[left_idx + 1] = joined.off;
      parent.erase(left_idx);
      f_.free_page(gone);
      std::vector<Step> above(path.begin(), path.end() - 1);
      Node p = parent;
      store(p);
      refresh_up(above, p);
      merge(p, above);
      return;
    }
  }

  void collapse_root() {
    Node root = load(t_.root);
    while (!root.leaf() && root.size() == 1) {
      Node kid = load(root.kids[0]);
      kid.attr = static_cast<std::uint16_t>(kid.attr | kAttrRoot);
      kid.left = kid.right = kNone;
      store(kid);
      write_root(kid.off);
      f_.free_page(root.off);
      root = std::move(kid);
    }
  }

  // Every page that can hold `key`, searched for the entry (key, rec).
  bool search(Node n, std::string_view key, std::uint32_t rec, std::vector<Step>& path, Node& leaf,
              std::size_t& pos) {
    if (n.leaf()) {
      for (std::size_t i = 0; i < n.size(); ++i)
        if (n.recs[i] == rec && n.keys[i] == key) {
          leaf = std::move(n);
          pos = i;
          return true;
        }
      return false;
    }
    for (std::size_t i = 0; i < n.size(); ++i) {
      int c = cmp_key(n.keys[i], key);
      if (c < 0) continue;
      path.push_back({n, i});
      if (search(load(n.kids[i]), key, rec, path, leaf, pos)) return true;
      path.pop_back();
      if (c > 0) break;
    }
    return false;
  }

  CdxFile& f_;
  CdxTag& t_;
};

std::string directory_key(const std::string& name) {
  std::string k = name.substr(0, 10);
  k.resize(10, ' ');
  return k;
}

std::string rtrim_pad(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// An index header (1024 bytes) with its expressions.
std::string header_bytes(std::uint32_t root, int key_len, std::uint8_t options, bool descending,
                         const std::string& key_expr, const std::string& for_expr) {
  std::string h(1024, '\0');
  auto* p = reinterpret_cast<unsigned char*>(h.data());
  put_le32(p, root);
  put_le16(p + 12, static_cast<std::uint32_t>(key_len));
  p[14] = options;
  p[15] = 1;
  put_le16(p + 0x1F6, descending ? 1 : 0);
  std::string k = key_expr.substr(0, 255), f = for_expr.substr(0, 254);
  put_le16(p + 0x1F8, static_cast<std::uint32_t>(k.size() + 1));
  put_le16(p + 0x1FA, static_cast<std::uint32_t>(f.size() + 1));
  put_le16(p + 0x1FC, 0);
  put_le16(p + 0x1FE, static_cast<std::uint32_t>(k.size() + 1));
  std::memcpy(p + 0x200, k.data(), k.size());
  std::memcpy(p + 0x200 + k.size() + 1, f.data(), f.size());
  return h;
}

}  // namespace

void KeyList::insert(std::size_t at, std::string_view k, std::uint32_t rec) {
  keys.insert(at * static_cast<std::size_t>(key_len), k.data(), static_cast<std::size_t>(key_len));
  recs.insert(recs.begin() + static_cast<long>(at), rec);
}

void KeyList::erase(std::size_t at) {
  keys.erase(at * static_cast<std::size_t>(key_len), static_cast<std::size_t>(key_len));
  recs.erase(recs.begin() + static_cast<long>(at));
}

int compare_entries(std::string_view a, std::uint32_t ra, std::string_view b, std::uint32_t rb, bool descending) {
  int c = a.compare(b);
  if (c != 0) return (c < 0) != descending ? -1 : 1;
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

std::unique_ptr<CdxFile> CdxFile::open(const std::string& path) {
  std::unique_ptr<CdxFile> f(new CdxFile());
  f->path_ = path;
  f->fd_.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  f->writable_ = bool(f->fd_);
  if (!f->fd_ && (errno == EACCES || errno == EROFS)) f->fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f->fd_) throw CdxError("Open error: " + path, errno);
  struct stat st {};
  fstat(f->fd_.get(), &st);
  f->size_ = static_cast<std::uint64_t>(st.st_size);
  unsigned char h[16];
  bool ok = f->size_ >= 1024 + kCdxPage && pread(f->fd_.get(), h, 16, 0) == 16;
  std::uint32_t root = ok ? le32(h) : 0;
  if (!ok || le16(h + 12) != 10 || root % kCdxPage != 0 || root < 1024 || root + kCdxPage > f->size_)
    throw CdxError("Not a compound index: " + path, CdxError::kNotAnIndex);
  return f;
}

std::unique_ptr<CdxFile> CdxFile::create(const std::string& path) {
  std::unique_ptr<CdxFile> f(new CdxFile());
  f->path_ = path;
  // Made new: whatever stood under the name (a leftover, or a link someone
  // planted there) is taken away, never written through.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw CdxError("Create error: " + path, errno);
  f->fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!f->fd_) throw CdxError("Create error: " + path, errno);
  f->writable_ = true;
  std::string all = header_bytes(1024, 10, 0xE0, false, "", "");
  Node root;
  root.off = 1024;
  root.attr = kAttrRoot | kAttrLeaf;
  std::string page(kCdxPage, '\0');
  encode(root, 10, ' ', reinterpret_cast<unsigned char*>(page.data()));
  all += page;
  f->write_at(0, all.data(), all.size());
  f->size_ = all.size();
  return f;
}

CdxFile::~CdxFile() = default;

IndexLock::IndexLock(CdxFile& file, bool write) : file_(file) { file_.lock(write); }
IndexLock::~IndexLock() { file_.unlock(); }

void CdxFile::lock(bool write) {
  if (lock_depth_ > 0 && (lock_write_ || !write)) {
    ++lock_depth_;
    return;
  }
  if (!ofd_lock_bounded(fd_.get(), write && writable_ ? F_WRLCK : F_RDLCK, kCdxLockByte, 1, path_)) {
    int e = errno;
    throw CdxError("Lock error: " + path_, e == EAGAIN ? CdxError::kBusy : e);
  }
  ++lock_depth_;
  lock_write_ = write;
  struct stat st {};
  fstat(fd_.get(), &st);
  size_ = static_cast<std::uint64_t>(st.st_size);
}

void CdxFile::unlock() {
  if (lock_depth_ == 0 || --lock_depth_ > 0) return;
  ofd_lock(fd_.get(), F_UNLCK, kCdxLockByte, 1);
  lock_write_ = false;
}

CdxStamp CdxFile::stamp() const {
  CdxStamp s;
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) return s;
  s.size = st.st_size;
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  char c[4] = {};
  if (pread(fd_.get(), c, 4, 8) == 4) s.counter.assign(c, 4);
  return s;
}

void CdxFile::read_page(std::uint32_t off, unsigned char* out) {
  if (off % kCdxPage != 0 || off < 1024 || static_cast<std::uint64_t>(off) + kCdxPage > size_) {
    // The size may have grown since the lock was taken (our own pages).
    struct stat st {};
    fstat(fd_.get(), &st);
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (off % kCdxPage != 0 || off < 1024 || static_cast<std::uint64_t>(off) + kCdxPage > size_)
      corrupt(path_, "page offset");
  }
  std::size_t done = 0;
  while (done < kCdxPage) {
    ssize_t r = pread(fd_.get(), out + done, kCdxPage - done, static_cast<off_t>(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw CdxError("Read error: " + path_, errno);
    if (r == 0) corrupt(path_, "short page");
    done += static_cast<std::size_t>(r);
  }
}

void CdxFile::write_at(std::uint32_t off, const void* data, std::size_t n) {
  if (!writable_) throw CdxError("Write error: " + path_, EACCES);
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd_.get(), p + done, n - done, static_cast<off_t>(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw CdxError("Write error: " + path_, errno);
    done += static_cast<std::size_t>(r);
  }
  size_ = std::max<std::uint64_t>(size_, off + n);
}

// The free list: header offset 4 holds the first free page (0, or -1 from
// some writers, when none); each free page holds the next one in its first
// four bytes (0 at the end) and zeros after them.
std::uint32_t CdxFile::free_head() {
  unsigned char b[4];
  if (pread(fd_.get(), b, 4, 4) != 4) return 0;
  std::uint32_t head = le32(b);
  return usable_page(head) ? head : 0;
}

void CdxFile::set_free_head(std::uint32_t off) {
  unsigned char b[4];
  put_le32(b, off);
  write_at(4, b, 4);
}

bool CdxFile::usable_page(std::uint32_t off) const {
  return off != 0 && off != kNone && off % kCdxPage == 0 && off >= 1024 &&
         static_cast<std::uint64_t>(off) + kCdxPage <= size_;
}

std::uint32_t CdxFile::alloc_page() {
  if (std::uint32_t head = free_head()) {
    unsigned char p[kCdxPage];
    read_page(head, p);
    const std::uint32_t next = le32(p);
    // A page that does not look free, or a list that runs in a circle, is
    // not trusted: the list is dropped and its pages stay unused.
    bool free = std::all_of(p + 4, p + kCdxPage, [](unsigned char c) { return c == 0; }) &&
                next != head && (next == 0 || next == kNone || usable_page(next));
    set_free_head(free && next != kNone ? next : 0);
    if (free) return head;
  }
  return alloc_pages(1);
}

std::vector<std::uint32_t> CdxFile::alloc_some(std::uint32_t count) {
  std::vector<std::uint32_t> out;
  while (out.size() < count && free_head()) out.push_back(alloc_page());
  std::uint32_t rest = count - static_cast<std::uint32_t>(out.size());
  if (rest) {
    std::uint32_t at = alloc_pages(rest);
    for (std::uint32_t i = 0; i < rest; ++i) out.push_back(at + i * kCdxPage);
  }
  return out;
}

void CdxFile::free_page(std::uint32_t off) {
  unsigned char p[kCdxPage] = {};
  put_le32(p, free_head());
  write_at(off, p, kCdxPage);
  set_free_head(off);
}

void CdxFile::write_pages(const std::vector<std::uint32_t>& offs, const std::string& pages) {
  // Pages side by side in the file go out in one write.
  for (std::size_t i = 0; i < offs.size();) {
    std::size_t j = i + 1;
    while (j < offs.size() && offs[j] == offs[j - 1] + kCdxPage) ++j;
    write_at(offs[i], pages.data() + i * kCdxPage, (j - i) * kCdxPage);
    i = j;
  }
}

void CdxFile::free_tag(const CdxTag& tag) {
  CdxTag t = tag;
  std::vector<std::uint32_t> dead = Tree(*this, t).pages();
  if (dead.empty()) return;
  free_page(tag.header);
  free_page(tag.header + kCdxPage);
  for (std::uint32_t off : dead) free_page(off);
}

std::uint32_t CdxFile::alloc_pages(std::uint32_t count) {
  struct stat st {};
  fstat(fd_.get(), &st);
  std::uint64_t end = std::max<std::uint64_t>(size_, static_cast<std::uint64_t>(st.st_size));
  end = (end + kCdxPage - 1) / kCdxPage * kCdxPage;
  if (end + std::uint64_t(count) * kCdxPage > 0xFFFFFE00ull) throw CdxError("Index file too large: " + path_, EFBIG);
  // The space is claimed at once, so that a later allocation in the same
  // operation lands after it.
  if (count && ftruncate(fd_.get(), static_cast<off_t>(end + std::uint64_t(count) * kCdxPage)) != 0)
    throw CdxError("Write error: " + path_, errno);
  size_ = end + std::uint64_t(count) * kCdxPage;
  return static_cast<std::uint32_t>(end);
}

CdxTag CdxFile::directory() {
  unsigned char h[16];
  if (pread(fd_.get(), h, 16, 0) != 16) corrupt(path_, "header");
  CdxTag d;
  d.header = 0;
  d.root = le32(h);
  d.key_len = 10;
  d.options = h[14];
  d.pad = ' ';
  return d;
}

std::vector<CdxTag> CdxFile::tags() {
  IndexLock held(*this, false);
  std::vector<CdxTag> out;
  CdxTag d = directory();
  Tree t(*this, d);
  KeyList names;
  names.key_len = 10;
  t.read_all(names);
  for (std::size_t i = 0; i < names.size(); ++i)
    out.push_back(read_tag(names.recs[i], rtrim_pad(std::string(names.key(i)))));
  return out;
}

CdxTag CdxFile::read_tag(std::uint32_t header, const std::string& name) {
  unsigned char h[1024];
  if (header % kCdxPage != 0 || header < 1024 || static_cast<std::uint64_t>(header) + 1024 > size_)
    corrupt(path_, "tag " + name);
  if (pread(fd_.get(), h, 1024, header) != 1024) corrupt(path_, "tag " + name);
  CdxTag t;
  t.name = name;
  t.header = header;
  t.root = le32(h);
  t.key_len = le16(h + 12);
  t.options = h[14];
  t.descending = le16(h + 0x1F6) != 0;
  if (t.key_len < 1 || t.key_len > 240) corrupt(path_, "key length of tag " + name);
  const char* pool = reinterpret_cast<const char*>(h + 0x200);
  auto text_at = [&](std::size_t pos, std::size_t len) {
    if (pos >= 512) return std::string();
    len = std::min(len, 512 - pos);
    std::string s(pool + pos, len);
    return s.substr(0, s.find('\0'));
  };
  std::size_t key_pos = le16(h + 0x1FC), key_len = le16(h + 0x1FE);
  std::size_t for_pos = le16(h + 0x1F8), for_len = le16(h + 0x1FA);
  t.key_expr = text_at(key_pos, key_len ? key_len : 512);
  t.for_expr = (t.options & 0x08) ? text_at(for_pos, for_len ? for_len : 512) : std::string();
  if ((t.options & 0x08) && t.for_expr.empty() && for_pos == 0) {
    // No positions recorded: the FOR expression follows the key's zero byte.
    t.for_expr = text_at(t.key_expr.size() + 1, 512);
  }
  return t;
}

KeyList CdxFile::read_keys(const CdxTag& tag) {
  KeyList out;
  out.key_len = tag.key_len;
  CdxTag t = tag;
  IndexLock held(*this, false);
  Tree tree(*this, t);
  tree.read_all(out);
  return out;
}

CdxTag CdxFile::write_tag(const CdxTag& def, const KeyList& sorted) {
  IndexLock held(*this, true);
  CdxTag t = def;
  t.options = static_cast<std::uint8_t>((t.options & 0x0D) | 0x60 | (t.for_expr.empty() ? 0 : 0x08));
  t.header = alloc_pages(2);
  // A header first, so that the pages come after it as the family lays
  // them out; its root is filled once the tree is written.
  std::string h = header_bytes(0, t.key_len, t.options, t.descending, t.key_expr, t.for_expr);
  write_at(t.header, h.data(), h.size());
  Tree tree(*this, t);
  tree.write_root(tree.build(sorted));
  // Then the directory: the old tag of the name out, the new one in.
  CdxTag d = directory();
  Tree dir(*this, d);
  std::string name = directory_key(t.name);
  std::vector<CdxTag> replaced;
  for (const CdxTag& old : tags())
    if (directory_key(old.name) == name && dir.remove(name, old.header)) replaced.push_back(old);
  for (const CdxTag& old : replaced) free_tag(old);
  unsigned char hb[16];
  if (pread(fd_.get(), hb, 16, 0) == 16) d.root = le32(hb);
  dir.insert(name, t.header);
  t.name = rtrim_pad(name);
  bump(&t);
  return t;
}

std::string CdxFile::verify(const CdxTag& tag) {
  CdxTag t = tag;
  IndexLock held(*this, false);
  std::string err;
  try {
    Tree tree(*this, t);
    err = tree.verify();
  } catch (const CdxError& e) {
    err = e.what();
  }
  return err;
}

bool CdxFile::insert(CdxTag& tag, std::string_view key, std::uint32_t rec) {
  Tree t(*this, tag);
  return t.insert(key, rec);
}

bool CdxFile::remove(CdxTag& tag, std::string_view key, std::uint32_t rec) {
  Tree t(*this, tag);
  return t.remove(key, rec);
}

void CdxFile::bump(const CdxTag* tag) {
  auto next = [&](std::uint32_t at) {
    unsigned char c[4];
    if (pread(fd_.get(), c, 4, at + 8) != 4) return;
    put_be32(c, be32(c) + 1);
    write_at(at + 8, c, 4);
  };
  next(0);
  if (tag) next(tag->header);
}

}  // namespace dbf::detail
