#include "models/conversations_record.h"

namespace orvel {

namespace {

// Builds one JSON value from parser events (as nlohmann's own DOM builder
// does), for one conversation, one message, or a value to skip.
class ValueBuilder {
public:
  bool active() const { return _started && !_stack.empty(); }
  std::size_t depth() const { return _stack.size(); }
  const std::string &pendingKey() const { return _key; }

  void value(Json v) { _place(std::move(v)); }
  void key(std::string &k) { _key = std::move(k); }
  void startObject() {
    _begin();
    Json *object = _place(Json::object());
    object->get_ref<Json::object_t &>().reserve(16);
    _stack.push_back(object);
  }
  void startArray() {
    _begin();
    _stack.push_back(_place(Json::array()));
  }
  // True when this closes the outermost value.
  bool end() {
    _stack.pop_back();
    return _stack.empty();
  }
  // Sets a member of the outermost object.
  void setMember(const std::string &name, Json v) { _root[name] = std::move(v); }
  Json take() {
    _started = false;
    return std::move(_root);
  }

private:
  void _begin() {
    if (_started) return;
    _started = true;
    _root = Json();
  }
  Json *_place(Json v) {
    if (_stack.empty()) {
      _root = std::move(v);
      return &_root;
    }
    Json &top = *_stack.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    Json &slot = top[_key];
    slot = std::move(v);
    return &slot;
  }

  Json _root;
  std::vector<Json *> _stack;
  std::string _key;
  bool _started = false;
};

} // namespace

class ConversationsRecord::Reader final : public nlohmann::json_sax<Json> {
public:
  ConversationsRecord::Entries entries;

  bool null() override { return _scalar(Json(nullptr)); }
  bool boolean(bool v) override { return _scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return _scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return _scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t &) override { return _scalar(Json(v)); }
  bool string(string_t &v) override { return _scalar(Json(std::move(v))); }
  bool binary(binary_t &) override { return false; }

  bool key(string_t &k) override {
    if (ValueBuilder *b = _current()) b->key(k);
    else if (_level == 1) _typeKey = std::move(k);
    return true;
  }

  bool start_object(std::size_t) override {
    if (ValueBuilder *b = _current()) b->startObject();
    else if (_inMessages) _message.startObject();
    else if (_level == 2) _conversation.startObject();
    else if (_level == 0) _level = 1;
    else _skip.startObject(); // a member that is no list
    return true;
  }

  bool start_array(std::size_t) override {
    if (ValueBuilder *b = _current()) {
      if (b == &_conversation && b->depth() == 1 && b->pendingKey() == "messages") {
        _inMessages = true;
        _messages.clear();
      } else {
        b->startArray();
      }
    } else if (_inMessages || _level == 2) {
      _skip.startArray();
    } else if (_level == 1) {
      _level = 2;
      entries.push_back({QString::fromStdString(_typeKey), {}});
    } else {
      return false; // the record is no object
    }
    return true;
  }

  bool end_object() override { return _end(); }

  bool end_array() override {
    if (_current()) return _end();
    if (_inMessages) {
      _inMessages = false;
      _messagesRead = true;
      _conversation.setMember("messages", Json::array());
    } else if (_level == 2) {
      _level = 1;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
  ValueBuilder *_current() {
    if (_skip.active()) return &_skip;
    if (_message.active()) return &_message;
    if (_inMessages) return nullptr;
    if (_conversation.active()) return &_conversation;
    return nullptr;
  }

  bool _scalar(Json v) {
    if (ValueBuilder *b = _current()) b->value(std::move(v));
    else if (_level == 0) return false; // the record is no object
    // otherwise: an element that is no object, or a member that is no list
    return true;
  }

  bool _end() {
    ValueBuilder *b = _current();
    if (!b) {
      if (_level == 1) _level = 3; // the record closed
      return true;
    }
    if (!b->end()) return true;
    if (b == &_message) {
      try {
        _messages.push_back(ChatMessage::fromJson(_message.take()));
      } catch (const std::exception &) {
        // a damaged message is left out
      }
    } else if (b == &_conversation) {
      std::optional<QList<ChatMessage>> read;
      if (_messagesRead) read = std::move(_messages);
      _messagesRead = false;
      _messages.clear();
      try {
        entries.back().conversations.push_back(_conversationFrom(_conversation.take(), std::move(read)));
      } catch (const std::exception &) {
        // a damaged conversation is left out
      }
    } else {
      _skip.take();
    }
    return true;
  }

  int _level = 0; // 0 before the record, 1 in it, 2 in a list, 3 after it
  std::string _typeKey;
  ValueBuilder _conversation;
  ValueBuilder _message;
  ValueBuilder _skip;
  bool _inMessages = false;
  bool _messagesRead = false;
  QList<ChatMessage> _messages;
};

Json ConversationsRecord::toJson(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists) {
  Json record = Json::object();
  for (const auto &[type, conversations] : lists) {
    Json list = Json::array();
    list.get_ref<Json::array_t &>().reserve(std::size_t(conversations.size()));
    for (const Conversation &c : conversations) list.push_back(c.toJson());
    record[aiServiceTypeToText(type).toStdString()] = std::move(list);
  }
  return record;
}

std::string ConversationsRecord::toJsonText(const std::vector<std::pair<AIServiceType, QList<Conversation>>> &lists) {
  return orvel::toJsonText(toJson(lists));
}

std::optional<ConversationsRecord::Entries> ConversationsRecord::fromJsonText(std::string_view text) {
  const std::optional<std::string> mended = replaceLoneSurrogateEscapes(text);
  if (mended) text = *mended;
  Reader reader;
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return std::move(reader.entries);
}

ConversationsRecord::Entries ConversationsRecord::fromJson(const Json &record) {
  Entries entries;
  if (!record.is_object()) return entries;
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!it->is_array()) continue;
    Entry entry{QString::fromStdString(it.key()), {}};
    for (const Json &element : *it) {
      if (!element.is_object()) continue;
      try {
        entry.conversations.push_back(Conversation::fromJson(element));
      } catch (const std::exception &) {
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

} // namespace orvel
