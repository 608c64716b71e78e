#pragma once
// The photos of one linked collection by id, kept in the order they were added (the folder's
// order), with look-up by id.

#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QString>

namespace vorqa {

class RawPhoto;

class LinkedPhotoMap {
public:
    using value_type = std::pair<QString, std::shared_ptr<const RawPhoto>>; // read through const iterators only
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    LinkedPhotoMap() = default;
    LinkedPhotoMap(std::initializer_list<value_type> photos)
    {
        for (const value_type& photo : photos) emplace(photo.first, photo.second);
    }

    // Adds the photo unless the id is already there; whether it was added.
    bool emplace(const QString& id, std::shared_ptr<const RawPhoto> photo)
    {
        if (!index_.emplace(id, entries_.size()).second) return false;
        entries_.emplace_back(id, std::move(photo));
        return true;
    }
    const_iterator find(const QString& id) const
    {
        const auto at = index_.find(id);
        return at == index_.end() ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at->second);
    }
    bool contains(const QString& id) const { return index_.contains(id); }
    const std::shared_ptr<const RawPhoto>& at(const QString& id) const { return entries_.at(index_.at(id)).second; }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<value_type> entries_;
    std::unordered_map<QString, std::size_t> index_;
};

} // namespace vorqa
