#pragma once

// The web service's reply machinery: the client's exception, the element tree,
// the status record every reply derives from, and the list records.
// Plain values; each belongs to the code that made it (no sharing between threads).

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/service/KorvaneXML.h"

namespace korvane {

class KorvaneXML::Exception : public KorvaneXML_memory {
 public:
  Exception(Error code, std::string text) : mCode(code), mText(std::move(text)) {}
  Error code() const { return mCode; }
  const std::string& text() const { return mText; }

 private:
  Error mCode;
  std::string mText;  // the case, e.g. "Missing tag <data>"
};

// One XML element: name, attributes, its own character data (child text not
// included) and its children in document order. Freeing a tree takes constant
// stack however deep it is.
class KorvaneXML::Tree {
 public:
  explicit Tree(std::string elementName) : name(std::move(elementName)) {}
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  std::vector<std::unique_ptr<Tree>> children;
};

// The elements still open while a document is parsed, innermost last.
class KorvaneXML::ParserStack {
 public:
  // Replies are a few levels deep; a limit keeps a hostile reply from making
  // every later walk over the tree pay for its depth.
  static constexpr size_t kMaxDepth = 256;

  std::vector<std::unique_ptr<Tree>> open;
  bool tooDeep = false;         // set when an element opened past kMaxDepth
  bool declaresEntity = false;  // set when the document declared an entity
  // Removes the innermost element and hands it over; null when none is open.
  std::unique_ptr<Tree> TopTagRelease();
};

// The status every reply carries: the code as the reply wrote it, as a number
// (0 = success), and the service's message or the client's failure text.
class KorvaneXML::Response : public KorvaneXML_memory {
 public:
  Response() = default;
  Response(const Response&) = default;
  Response& operator=(const Response&) = default;
  virtual ~Response() = default;

  // The document form: xml/data/err,msg.
  virtual std::string freeze() const;

  // Reads err (or error when err is empty), its number, and msg from element.
  void SetResponse(const Tree* element);
  void SetException(const Exception& e);
  // A reader's failure: when a required element is missing but `data` carries
  // the service's own error, that error is the status; otherwise the exception's.
  void SetFailure(const Exception& e, const Tree* data);
  void print_err() const;

  std::string error_text;
  int32_t error_code = 0;
  std::string message;
};

// A list that keeps its own copies; push_back returns the new entry's index.
template <typename T, typename Base>
class ListOf : public Base {
 public:
  int push_back(const T& item) {
    mItems.push_back(item);
    return static_cast<int>(mItems.size()) - 1;
  }
  // A null pointer stores nothing and gives -1.
  int push_back(const T* item) { return item ? push_back(*item) : -1; }
  int count() const { return static_cast<int>(mItems.size()); }
  const T& operator[](int i) const { return mItems.at(static_cast<size_t>(i)); }
  T& operator[](int i) { return mItems.at(static_cast<size_t>(i)); }
  const std::vector<T>& items() const { return mItems; }
  typename std::vector<T>::const_iterator begin() const { return mItems.begin(); }
  typename std::vector<T>::const_iterator end() const { return mItems.end(); }

 protected:
  std::vector<T> mItems;
};

// Texts passed to an operation or returned by one. A copy takes the texts but
// starts with a fresh status.
class KorvaneXML::StringList : public ListOf<std::string, KorvaneXML::Response> {
 public:
  StringList() = default;
  StringList(const StringList& other) : ListOf() { mItems = other.mItems; }
  StringList& operator=(const StringList& other) {
    mItems = other.mItems;
    return *this;
  }
  void AddString(const std::string& s) { push_back(s); }
};

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Response* r);
std::ostream& operator<<(std::ostream& out, const KorvaneXML::Tree* t);

}  // namespace korvane

// The operation frame (declared in KorvaneXML.h).
namespace korvane {

template <typename R, typename BuildParams, typename Parse>
std::unique_ptr<R> KorvaneXML::runOperation(Api api, bool post, BuildParams&& buildParams, Parse&& parse,
                                            const std::string& beforeSuffix) const {
  try {
    CheckInitialization();
    std::string url;
    std::string suffix;
    std::string language;
    {
      base::ReadLock lock(mXMLLock);
      url = mUrls[static_cast<size_t>(api)];
      suffix = mSessionSuffix;
      language = mLanguage;
    }
    std::string request = url + beforeSuffix + suffix + buildParams(url, language);
    std::string reply = post ? DownloadURLPost(request) : DownloadURL(request);
    return parse(reply);
  } catch (const Exception& e) {
    try {
      auto result = std::make_unique<R>();
      result->SetException(e);
      return result;
    } catch (...) {
      return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}

// The text form of a family reader: the text read into a tree, then the tree
// form. A text that is no XML gives a record of type R with that failure (2003).
// Null for a null pointer.
template <typename R>
std::unique_ptr<R> readReply(const char* data, size_t length, std::unique_ptr<R> (*read)(const KorvaneXML::Tree&)) {
  if (!data) return nullptr;
  std::unique_ptr<KorvaneXML::Tree> root;
  try {
    root = KorvaneXML::ParseGeneric(data, length);
  } catch (const KorvaneXML::Exception& e) {
    auto result = std::make_unique<R>();
    result->SetException(e);
    return result;
  }
  return read(*root);
}

}  // namespace korvane
