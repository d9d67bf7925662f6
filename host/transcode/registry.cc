// The transcoder registry: the pairs enc/trans/convlist declares with the
// module of each, the records modules register, loading a module on first
// need, and the search for a path of pairs between two encodings.
#include <deque>
#include <map>

#include "transcode/transcode_internal.h"

namespace kx {
namespace {

// Encoding names are matched without regard to ASCII case.
std::string fold(const std::string &name) {
    std::string key = name;
    for (char &c : key)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return key;
}

struct Pair {
    std::string src, dst;  // as declared
    std::string lib;       // the module under enc/trans/; "" for a built-in record
    const kx_transcoder *record = nullptr;
};

// Keyed by the folded source, then the folded destination.  Declaration
// order is kept for the path search, so that it is deterministic.
std::map<std::string, std::vector<Pair>> pairs_by_source;
bool convlist_loaded = false;

Pair *find_pair(const std::string &src, const std::string &dst) {
    auto it = pairs_by_source.find(fold(src));
    if (it == pairs_by_source.end()) return nullptr;
    std::string key = fold(dst);
    for (Pair &p : it->second)
        if (fold(p.dst) == key) return &p;
    return nullptr;
}

Pair &add_pair(const char *src, const char *dst) {
    if (Pair *p = find_pair(src, dst)) return *p;
    auto &list = pairs_by_source[fold(src)];
    list.push_back(Pair{src, dst, "", nullptr});
    return list.back();
}

void load_convlist() {
    if (convlist_loaded) return;
    convlist_loaded = true;
    kx_require("enc/trans/convlist");
}

}  // namespace

const kx_transcoder *transcoder_for(const std::string &src, const std::string &dst) {
    load_convlist();
    Pair *p = find_pair(src, dst);
    if (!p) return nullptr;
    if (!p->record && !p->lib.empty()) {
        kx_require(("enc/trans/" + p->lib).c_str());
        p = find_pair(src, dst);
    }
    return p ? p->record : nullptr;
}

std::vector<std::pair<std::string, std::string>> transcoder_path(const std::string &src, const std::string &dst) {
    load_convlist();
    // Breadth first from src: the first path found is a shortest one, and
    // among those the one whose pairs were declared first.
    std::map<std::string, std::string> came_from;  // folded name -> folded predecessor
    std::map<std::string, std::string> spelling;   // folded name -> declared name
    std::deque<std::string> queue{fold(src)};
    came_from[fold(src)] = "";
    spelling[fold(src)] = src;
    std::string goal = fold(dst);
    while (!queue.empty()) {
        std::string at = queue.front();
        queue.pop_front();
        if (at == goal) break;
        auto it = pairs_by_source.find(at);
        if (it == pairs_by_source.end()) continue;
        for (const Pair &p : it->second) {
            std::string next = fold(p.dst);
            if (p.src.empty() || came_from.count(next)) continue;
            came_from[next] = at;
            spelling[next] = next == goal ? dst : p.dst;
            queue.push_back(next);
        }
    }
    std::vector<std::pair<std::string, std::string>> path;
    if (!came_from.count(goal) || goal == fold(src)) return path;
    for (std::string at = goal; !came_from[at].empty(); at = came_from[at])
        path.insert(path.begin(), {spelling[came_from[at]], spelling[at]});
    return path;
}

}  // namespace kx

void kx_declare_transcoder(const char *src, const char *dst, const char *lib) {
    kx::Pair &p = kx::add_pair(src, dst);
    // The newline decorators are the interpreter's own: nothing to load.
    if (!p.record) p.lib = lib;
}

void kx_register_transcoder(const kx_transcoder *tr) {
    kx::Pair &p = kx::add_pair(tr->src_encoding, tr->dst_encoding);
    if (p.record) kx_raise(kx_eArgError, "transcoder from %s to %s has been already registered", tr->src_encoding,
                           tr->dst_encoding);
    p.record = tr;
}

int kx_econv_has_convpath_p(const char *src, const char *dst) {
    return std::unique_ptr<kx::Converter>(kx::econv_make(src, dst, 0)) != nullptr;
}
