// What the tests of the report's web page share: an HTML reader and a checker of the
// page against the HTML5 rules it is meant to keep, a PNG reader, and Debian's
// chromium-headless-shell to open the page as a browser does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix::testing {

// --- HTML -------------------------------------------------------------------------------

// An element, or a piece of text (name empty), with entities decoded.
struct HtmlNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::size_t offset = 0;  // where it starts in the file
  std::vector<HtmlNode> children;

  bool IsElement() const { return !name.empty(); }
  const std::string* Attribute(std::string_view attribute) const;
  // All the text within it, as a reader sees it.
  std::string Text() const;
  // Its elements of that name at any depth, in the order of the file; every element when
  // `element` is empty.
  std::vector<const HtmlNode*> All(std::string_view element = {}) const;
  std::vector<const HtmlNode*> ChildElements() const;
};

struct HtmlDocument {
  bool doctype = false;  // "<!DOCTYPE html>" opens the file
  HtmlNode root;         // its children are what stands after the doctype
  // What is not well formed: a tag left open or closed out of turn, an attribute without
  // double quotes or given twice, a bare & or <, bytes that are not UTF-8.
  std::vector<std::string> problems;
};

// Reads HTML as this project writes it and as a browser serializes its DOM: every element
// closed by its end tag (void elements and SVG's self-closed ones aside), so that the tree
// is the one written, not one a parser had to repair.
HtmlDocument ParseHtml(std::string_view bytes);

// Everything that keeps `bytes` from being a valid, self-contained HTML5 page of the kind
// a report's page must be: well formed (above), the doctype, <html lang>, a <head> opening
// with <meta charset="utf-8"> and holding one <title> and the viewport <meta>, then the
// <body>; only known elements, each where its parent allows it; no script, no event
// handler, nothing loaded from elsewhere (src, href, url(), @import); every SVG <rect>
// with a <title>; unique ids. Empty when there is nothing wrong.
std::vector<std::string> Html5Problems(std::string_view bytes);

// The same for the index of the report pages, INDEX.HTM, which may also hold links to the
// pages beside it: <a> elements, each with an href that names a file of its own directory,
// and no other reference to anything.
std::vector<std::string> Html5IndexProblems(std::string_view bytes);

// The names and attributes of the elements in file order, one line each: what a browser
// made of a page can be set beside what was written.
std::vector<std::string> ElementOutline(const HtmlNode& root);

// --- Images -----------------------------------------------------------------------------

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // rows top to bottom

  const Rgb& at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// nullopt (and a failure) when the file is no PNG that libpng can read.
std::optional<Image> ReadPng(const std::filesystem::path& file);

// A solid rectangle of one colour, in pixels: [left, right) x [top, bottom).
struct Box {
  int left = 0, right = 0, top = 0, bottom = 0;
  Rgb colour;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The rectangles of exactly `colour`, each pixel row of one the same run, at least
// `min_height` pixels tall; top to bottom, left to right.
std::vector<Box> SolidBoxes(const Image& image, const std::vector<Rgb>& colours, int min_height);

// --- The browser ------------------------------------------------------------------------

// Where CMake found the browser (tests/CMakeLists.txt), or only its name when it did not.
inline constexpr char kBrowserPath[] = KESTRIX_BROWSER;

// Opens local files in Debian's headless Chromium, each run with a fresh profile of its own,
// no network services and (only as root, where it refuses otherwise) no sandbox.
class Browser {
 public:
  // Skips the test when the browser is not installed: CI installs it (.ci/run).
  static bool Installed();

  // The DOM after the page has loaded, as the browser serializes it.
  static std::string DumpDom(const std::filesystem::path& page);
  // The same in a window of `width` x `height` CSS pixels, which the page's scripts (a
  // test's copy of a page may have one) lay it out in.
  static std::string DumpDom(const std::filesystem::path& page, int width, int height);
  // What the window shows, `width` x `height` CSS pixels at a scale of 1; `dark`: as a
  // reader who prefers a dark colour scheme sees it.
  static std::optional<Image> Screenshot(const std::filesystem::path& page, int width, int height,
                                         bool dark = false);
  // The page printed to PDF, on the browser's default paper (US Letter).
  static std::string PrintToPdf(const std::filesystem::path& page);
};

// The number of pages of a PDF as Chromium writes it: its page objects, and the /Count of
// its page tree, which must agree (-1 when they do not).
int PdfPageCount(std::string_view pdf);

// The colours a PDF as Chromium writes it fills shapes and text with: the `r g b rg`
// operators of its content streams, inflated, each as the nearest 8-bit colour.
std::vector<Rgb> PdfFillColours(std::string_view pdf);

}  // namespace kestrix::testing
