#include "lib/base/kx_markup.h"

#include <algorithm>
#include <cstdint>

const KxMarkupEntity kKxMarkupEntities[5] = {
    {u'&', u"&amp;", 5}, {u'"', u"&quot;", 6}, {u'\'', u"&apos;", 6},
    {u'<', u"&lt;", 4},  {u'>', u"&gt;", 4},
};

namespace {

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

const char16_t* SkipSpace(const char16_t* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// The first of the given units before the terminator, or null.
const char16_t* FindFirstOf(const char16_t* p, std::u16string_view units) {
  for (; *p; ++p) {
    if (units.find(*p) != std::u16string_view::npos) return p;
  }
  return nullptr;
}

const char16_t* FindUnit(const char16_t* p, char16_t unit) {
  for (; *p; ++p) {
    if (*p == unit) return p;
  }
  return nullptr;
}

const char16_t* EndOf(const char16_t* p) {
  while (*p) ++p;
  return p;
}

bool IsBlank(const std::u16string& text) {
  return std::all_of(text.begin(), text.end(), IsSpace);
}

const KxMarkupEntity* EntityFor(char16_t c, std::span<const KxMarkupEntity> entities) {
  for (const KxMarkupEntity& entity : entities) {
    if (entity.character == c) return &entity;
  }
  return nullptr;
}

void CheckName(const char16_t* name) {
  if (!name) throw KxComError(KxComError::kFail);
}

}  // namespace

struct KxMarkupElement::ParseContext {
  KxMarkupReadOptions& options;
  const char16_t* start;
  // Elements now open: markup comes from peers, and every level costs a stack frame here
  // and in writing and destroying the tree.
  std::size_t depth = 0;

  void Record(const char16_t* position, INT code, std::u16string message) {
    KxMarkupError& error = options.error;
    if (error.set) return;
    error.set = true;
    error.position = static_cast<std::size_t>(position - start);
    error.code = code;
    error.message = std::move(message);
  }

  // Stores [begin, end) into destination by the reading rules; an empty range (after
  // trimming) leaves the destination as it was.
  void Store(std::u16string& destination, const char16_t* begin, const char16_t* end) const {
    if (options.trim) {
      while (begin < end && IsSpace(*begin)) ++begin;
      while (end > begin && IsSpace(end[-1])) --end;
    }
    if (begin == end) return;
    std::u16string text;
    if (options.escapeChar) {
      for (const char16_t* p = begin; p < end; ++p) {
        if (*p != options.escapeChar) {
          text += *p;
        } else if (p + 1 < end && p[1] == options.escapeChar) {
          text += *p++;
        }
      }
    } else {
      text.assign(begin, end);
    }
    destination = options.decode ? KxMarkupElement::Unescape(text, options.entities)
                                 : std::move(text);
  }
};

bool KxMarkupNameEquals(const char16_t* a, const char16_t* b) {
  CheckName(a);
  CheckName(b);
  return std::u16string_view(a) == std::u16string_view(b);
}

KxMarkupElement::~KxMarkupElement() { RemoveAll(); }

RmNameValuePair* KxMarkupElement::AddAttribute(std::u16string_view name,
                                                std::u16string_view value) {
  auto* attribute = new RmNameValuePair(name, value, this);
  attributes_.push_back(attribute);
  return attribute;
}

KxMarkupElement* KxMarkupElement::AddChild(std::u16string_view name, std::u16string_view text) {
  auto* child = new KxMarkupElement;
  child->name_ = name;
  child->text_ = text;
  return AppendChild(child);
}

KxMarkupElement* KxMarkupElement::AppendChild(KxMarkupElement* element) {
  if (!element) return nullptr;
  element->parent_ = this;
  children_.push_back(element);
  return element;
}

void KxMarkupElement::RemoveAll() {
  for (KxMarkupElement* child : children_) delete child;
  for (RmNameValuePair* attribute : attributes_) delete attribute;
  children_.clear();
  attributes_.clear();
}

bool KxMarkupElement::RemoveChild(KxMarkupElement* element) {
  const auto found = std::find(children_.begin(), children_.end(), element);
  if (found == children_.end()) return false;
  children_.erase(found);
  return true;
}

bool KxMarkupElement::RemoveAttribute(RmNameValuePair* attribute) {
  const auto found = std::find(attributes_.begin(), attributes_.end(), attribute);
  if (found == attributes_.end()) return false;
  attributes_.erase(found);
  return true;
}

KxMarkupElement* KxMarkupElement::GetChildAt(INT index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= children_.size()) return nullptr;
  return children_[static_cast<std::size_t>(index)];
}

RmNameValuePair* KxMarkupElement::GetAttributeAt(INT index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= attributes_.size()) return nullptr;
  return attributes_[static_cast<std::size_t>(index)];
}

KxMarkupElement* KxMarkupElement::FindChild(const char16_t* name) const {
  CheckName(name);
  for (KxMarkupElement* child : children_) {
    if (child->name_ == name) return child;
  }
  return nullptr;
}

RmNameValuePair* KxMarkupElement::FindAttribute(const char16_t* name) const {
  CheckName(name);
  for (RmNameValuePair* attribute : attributes_) {
    if (attribute->name_ == name) return attribute;
  }
  return nullptr;
}

const std::u16string* KxMarkupElement::GetChildText(const char16_t* name) const {
  const KxMarkupElement* child = FindChild(name);
  return child ? &child->text_ : nullptr;
}

const std::u16string* KxMarkupElement::GetAttributeValue(const char16_t* name) const {
  const RmNameValuePair* attribute = FindAttribute(name);
  return attribute ? &attribute->value_ : nullptr;
}

INT KxMarkupElement::GetAttributeInt(const char16_t* name) const {
  const std::u16string* value = GetAttributeValue(name);
  if (!value) return 0;
  // As the run time reads it: leading white space, a sign, digits up to the first other
  // unit; out-of-range values stick at the nearest limit.
  const char16_t* p = SkipSpace(value->c_str());
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  std::int64_t magnitude = 0;
  constexpr std::int64_t kCap = std::int64_t{1} << 32;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    magnitude = std::min(magnitude * 10 + (*p - u'0'), kCap);
  }
  const std::int64_t result = negative ? -magnitude : magnitude;
  return static_cast<INT>(std::clamp<std::int64_t>(result, INT32_MIN, INT32_MAX));
}

std::u16string KxMarkupElement::Escape(std::u16string_view text,
                                       std::span<const KxMarkupEntity> entities) {
  std::size_t special = 0;
  for (char16_t c : text) {
    if (EntityFor(c, entities)) ++special;
  }
  std::u16string out;
  out.reserve(text.size() + 10 * special + 1);
  for (char16_t c : text) {
    if (const KxMarkupEntity* entity = EntityFor(c, entities)) {
      out.append(entity->text, entity->length);
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string KxMarkupElement::Unescape(std::u16string_view text,
                                         std::span<const KxMarkupEntity> entities) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const KxMarkupEntity* match = nullptr;
    for (const KxMarkupEntity& entity : entities) {
      if (entity.length > 0 &&
          text.substr(i).starts_with(std::u16string_view(entity.text, entity.length))) {
        match = &entity;
        break;
      }
    }
    if (match) {
      out += match->character;
      i += match->length;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::u16string KxMarkupElement::Serialize(KxMarkupWriteOptions& options) const {
  std::u16string out;
  SerializeInto(out, options);
  return out;
}

std::u16string KxMarkupElement::Serialize() const {
  // A fresh record per call: the depth changes while writing, so a shared default would
  // be a data race between threads that write different trees.
  KxMarkupWriteOptions options;
  return Serialize(options);
}

void KxMarkupElement::SerializeInto(std::u16string& out, KxMarkupWriteOptions& options) const {
  const bool escape = options.escape && !options.entities.empty();
  out += u'<';
  out += name_;
  if (!attributes_.empty()) {
    out += u' ';
    for (const RmNameValuePair* attribute : attributes_) {
      out += attribute->name_;
      out += u"=\"";
      out += escape ? Escape(attribute->value_, options.entities) : attribute->value_;
      out += u"\" ";
    }
  }
  if (children_.empty() && text_.empty()) {
    out += u"/>";
    return;
  }
  out += u'>';
  const bool deeper = options.trackDepth && !children_.empty();
  if (deeper) ++options.depth;
  for (const KxMarkupElement* child : children_) child->SerializeInto(out, options);
  if (!text_.empty()) out += escape ? Escape(text_, options.entities) : text_;
  out += u"</";
  out += name_;
  out += u'>';
  if (deeper) --options.depth;
}

const char16_t* KxMarkupElement::Parse(const char16_t* text, KxMarkupReadOptions& options) {
  if (!text) return nullptr;
  ParseContext context{options, text};
  return ParseAt(text, context);
}

const char16_t* KxMarkupElement::Parse(const char16_t* text, KxMarkupError* error) {
  KxMarkupReadOptions options;
  const char16_t* end = Parse(text, options);
  if (error) *error = std::move(options.error);
  return end;
}

const char16_t* KxMarkupElement::ParseAt(const char16_t* position, ParseContext& context) {
  RemoveAll();
  // An element read into again must not keep the name or text of the last read: a kept
  // text would stop the new one from being taken.
  name_.clear();
  text_.clear();

  const char16_t* p = FindUnit(position, u'<');
  if (!p) return nullptr;
  if (p[1] == u'/') return p;

  const char16_t* nameStart = p + 1;
  const char16_t* nameEnd = FindFirstOf(nameStart, u" />");
  if (!nameEnd) return nullptr;
  if (nameEnd > nameStart) name_.assign(nameStart, nameEnd);
  p = nameEnd;

  for (;;) {
    p = SkipSpace(p);
    if (*p == u'>' || *p == u'/') break;
    const char16_t* attributeEnd = FindFirstOf(p, u" =");
    if (!attributeEnd) {
      context.Record(p, 4, u"<" + name_ + u"> attribute has error ");
      return nullptr;
    }
    RmNameValuePair* attribute =
        AddAttribute(std::u16string_view(p, static_cast<std::size_t>(attributeEnd - p)), u"");
    p = SkipSpace(attributeEnd);
    if (*p != u'=') continue;
    p = SkipSpace(p + 1);
    if (*p == u'"' || *p == u'\'') {
      const char16_t* valueEnd = FindUnit(p + 1, *p);
      if (!valueEnd) return nullptr;
      context.Store(attribute->value_, p + 1, valueEnd);
      p = valueEnd + 1;
    } else {
      const char16_t* valueEnd = FindFirstOf(p, u" >");
      if (!valueEnd) valueEnd = EndOf(p);
      context.Store(attribute->value_, p, valueEnd);
      p = valueEnd;
    }
  }

  if (*p == u'/') {
    if (p[1] == u'>') return p + 2;
    context.Record(p + 1, 1, u"Element must be closed.");
    return nullptr;
  }

  ++p;  // past ">"
  if (IsBlank(text_)) {
    const char16_t* textEnd = FindUnit(p, u'<');
    if (!textEnd) {
      context.Record(p, 2, name_ + u" must be closed with </" + name_ + u">");
      return nullptr;
    }
    context.Store(text_, p, textEnd);
    p = textEnd;
  }

  if (context.depth >= kKxMarkupMaxDepth) {
    context.Record(p, 5, u"<" + name_ + u"> is nested too deeply.");
    return nullptr;
  }
  struct DepthGuard {
    std::size_t& depth;
    explicit DepthGuard(std::size_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(context.depth);
  for (;;) {
    if (*p == 0) return p;  // the text ended: complete without a closing tag
    auto* child = new KxMarkupElement;
    child->parent_ = this;
    const char16_t* next = child->ParseAt(p, context);
    if (child->name_.empty()) {
      delete child;
    } else {
      children_.push_back(child);
    }
    if (!next) return nullptr;
    p = next;
    if (p[0] == u'<' && p[1] == u'/') break;
    if (IsBlank(text_) && *p != u'<') {
      const char16_t* textEnd = FindUnit(p, u'<');
      if (!textEnd) {
        context.Record(p, 2, u"it must be closed with </" + name_ + u">");
        return nullptr;
      }
      context.Store(text_, p, textEnd);
      p = textEnd;
    }
  }

  p = SkipSpace(p + 2);
  const char16_t* closeEnd = FindFirstOf(p, u" >");
  if (!closeEnd) {
    context.Record(p, 2, u"it must be closed with </" + name_ + u">");
    return nullptr;
  }
  const std::u16string_view closing(p, static_cast<std::size_t>(closeEnd - p));
  if (closing == name_) return closeEnd + 1;
  context.Record(p, 3,
                 u"'<" + name_ + u"> ... </" + std::u16string(closing) + u">' is not well-formed.");
  return nullptr;
}
