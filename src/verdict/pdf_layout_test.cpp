/*
 * Checks the layout through its public calls: conversion, wrapping, page breaks and the error
 * path. Wrapping is measured with the same font metrics that print it, so expected widths are the
 * box less 1 mm on each side.
 */
#include "verdict/pdf_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"

namespace orvo::verdict::detail {
namespace {

TEST(PdfLayout, TextToTheFontsSingleBytes) {
  // Some literals are split because a hex escape takes in any hex digits that follow: written
  // together, "\xA0" and "d" would be read as one number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ação", "a\xE7\xE3o"},
      {"ß è ñ ® ±", "\xDF \xE8 \xF1 \xAE \xB1"},
      {"12 € → −5", "12 ? ? ?5"},
      {"a\u0085b\u009Fc\u00A0d",
       "a?b?c\xA0"
       "d"},
      {"a\tb\x01"
       "c",
       "a b?c"},
      {"bad \xFF byte", "bad ? byte"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_latin1(in), out) << in;
}

TEST(PdfLayout, WrapsAtBlanksWithinTheBox) {
  PdfLayout pdf;
  pdf.set_font(false, 9);
  const std::string text =
      "Varredura VRAM encontrou 9 erro(s) nos ciclos 2 e 3. Suspeite de VRAM, GPU, temperatura "
      "ou alimentação antes de trocar a placa; repita o teste com a máquina fria.";
  const auto lines = pdf.wrap(60, text);
  ASSERT_GT(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_LE(pdf.text_width(line), 58.0) << line;
  // Joining with blanks gives the input back, so no word was lost, repeated or split.
  EXPECT_EQ(common::join(lines, " "), text);
  // Each line is as full as it can be: the next word would not have fitted.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string next_word = common::split(lines[i + 1], ' ').front();
    EXPECT_GT(pdf.text_width(lines[i] + " " + next_word), 58.0) << lines[i];
  }
}

TEST(PdfLayout, SplitsAWordWiderThanTheBoxAndKeepsLineBreaks) {
  PdfLayout pdf;
  pdf.set_font(true, 9);
  const std::string word(120, 'W');
  const auto pieces = pdf.wrap(40, "x " + word);
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_EQ(pieces.front(), "x");
  std::string joined;
  // Starts at 1 because "x" stands alone: the long word doesn't fit behind it and is split from a
  // fresh line.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_LE(pdf.text_width(pieces[i]), 38.0);
    joined += pieces[i];
  }
  EXPECT_EQ(joined, word);

  EXPECT_EQ(pdf.wrap(100, "um\ndois\r\ntrês\n"),
            (std::vector<std::string>{"um", "dois", "três", ""}));
  EXPECT_EQ(pdf.wrap(100, ""), (std::vector<std::string>{""}));
}

TEST(PdfLayout, BreaksThePageWhenACellWouldPassTheBreakLine) {
  PdfLayout pdf;
  pdf.set_font(false, 9);
  pdf.set_y(278);  // 278 + 5 reaches the break line (297 - 14) exactly: still fits
  pdf.cell(0, 5, "última linha da página");
  EXPECT_EQ(pdf.page_count(), 1);
  EXPECT_DOUBLE_EQ(pdf.y(), 283);
  // At y 283 another 5 mm would reach 288, past 283, so the line moves to page two and ends at 19.
  pdf.multi_cell(0, 5, "primeira linha da página seguinte");
  EXPECT_EQ(pdf.page_count(), 2);
  EXPECT_DOUBLE_EQ(pdf.y(), 14 + 5);
  EXPECT_DOUBLE_EQ(pdf.x(), 14);
  const auto bytes = pdf.finish();
  ASSERT_TRUE(bytes) << pdf.error();
  EXPECT_EQ(bytes->rfind("%PDF-", 0), 0u);
}

TEST(PdfLayout, TheFirstLibraryErrorFailsTheDocument) {
  PdfLayout pdf;
  pdf.set_font(false, 9);
  pdf.cell(0, 5, "antes");
  pdf.set_font(false, 0);  // no font size is zero: the library refuses it
  pdf.cell(0, 5, "texto");
  pdf.set_font(false, 9);
  // Drawing after an error has to be harmless, since callers check just at the end.
  pdf.multi_cell(0, 5, "depois do erro nada mais é desenhado");
  pdf.line(14, 50, 100, 50);
  EXPECT_FALSE(pdf.finish().has_value());
  // The hexadecimal code comes from the message finish builds from the library's recorded error.
  EXPECT_NE(pdf.error().find("0x"), std::string::npos) << pdf.error();
}

}  // namespace
}  // namespace orvo::verdict::detail
