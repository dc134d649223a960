// One finding of a settings file being written, for the readers of
// src/settings only: "Setup.txt:11: " (the file, the physical line), then
// what is wrong, every quoted text inert.
#pragma once

#include <climits>
#include <cstring>

#include "platform/files.h"
#include "settings/settings.h"
#include "wire/inert_text.h"
#include "wire/line_writer.h"

constexpr size_t kFindingFolderWidth = 1024;

// One finding being written: "name:line: " (or "name: " for the file as a
// whole), then its text, kept when it is done.
class Finding {
public:
    Finding(SettingsFindings& list, const char* file, int line) : List(list), Writer(Text, sizeof Text) {
        AppendText(Writer, file);
        if (line > 0) {
            AppendText(Writer, ":");
            AppendNumber(Writer, static_cast<uint32_t>(line));
        }
        AppendText(Writer, ": ");
    }
    // A finding about one thing of the file, which it begins with: "name:
    // line: subject: ".
    Finding(SettingsFindings& list, const char* file, int line, const char* subject) : Finding(list, file, line) {
        AppendText(Writer, subject);
        AppendText(Writer, ": ");
    }
    // The writer points into this very object.
    Finding(const Finding&) = delete;
    Finding& operator=(const Finding&) = delete;

    Finding& Say(const char* text) {
        AppendText(Writer, text);
        return *this;
    }
    Finding& Number(int value) {
        if (value < 0) AppendText(Writer, "-");
        AppendNumber(Writer, value < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(value))
                                       : static_cast<uint32_t>(value));
        return *this;
    }
    // Text from Setup.txt, quoted and inert. Never text of orvane_cfg.txt:
    // any of its lines may be the password.
    Finding& Quote(const char* text) {
        AppendQuotedWireText(Writer, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
        return *this;
    }
    // Text of a UTF-8 file (Rules.toml), quoted and inert.
    Finding& QuoteUtf8(const char* text, size_t length) {
        AppendQuoted(Writer, text, length, TextEncoding::Utf8, EscapeStyle::Plain);
        return *this;
    }
    // The working folder, quoted and inert.
    Finding& Folder() {
        char folder[kFindingFolderWidth];
        if (!CurrentFolder(folder, sizeof folder)) return Say("the working folder");
        AppendQuoted(Writer, folder, std::strlen(folder), TextEncoding::Utf8, EscapeStyle::Plain);
        return *this;
    }
    void Add() {
        if (List.Count < kFindingsKept) std::memcpy(List.Text[List.Count], Text, Writer.Used + 1);
        if (List.Count < INT_MAX) ++List.Count;
    }

private:
    SettingsFindings& List;
    char Text[kFindingWidth];
    LineWriter Writer;
};

