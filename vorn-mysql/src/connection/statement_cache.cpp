#include "vorn-mysql/src/connection/statement_cache.hpp"

namespace vorn::mysql::connection {

CachedStatement* StatementCache::get(std::string_view sql) {
    auto found = index_.find(sql);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->second;
}

CachedStatement* StatementCache::peek(std::string_view sql) {
    auto found = index_.find(sql);
    return found == index_.end() ? nullptr : &found->second->second;
}

std::optional<std::uint32_t> StatementCache::insert(std::string sql, CachedStatement statement) {
    if (capacity_ == 0) return statement.id;
    std::optional<std::uint32_t> evicted;
    if (auto found = index_.find(sql); found != index_.end()) {
        // Prepared again (the caller did not look first): the older id goes.
        auto entry = found->second;
        evicted = entry->second.id;
        index_.erase(found);
        order_.erase(entry);
    } else if (order_.size() >= capacity_) {
        evicted = order_.back().second.id;
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(std::move(sql), std::move(statement));
    // The key views the string inside the list node, which never moves.
    index_.emplace(order_.front().first, order_.begin());
    return evicted;
}

void StatementCache::clear() {
    index_.clear();
    order_.clear();
}

}  // namespace vorn::mysql::connection
