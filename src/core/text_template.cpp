#include "core/text_template.h"

#include <cstring>

#include "wire/cp1252.h"
#include "wire/packets.h"
#include "wire/text.h"

namespace {

struct VarInfo {
    const char* Name;
    size_t Width;
    bool FromWire;
};

// "{players}" and "{conns}" are one byte of the state report; "{strikes}"
// and "{max}" are kept below 1000 by the reader; "{left}" is the longest
// of "59 minutes", "59 seconds", "23 hours".
constexpr VarInfo kVars[kTemplateVarCount] = {
    {"track", kTrackWidth, true},
    {"players", 3, false},
    {"conns", 3, false},
    {"name", kNameWidth, true},
    {"time", 5, false},
    {"left", 10, false},
    {"strikes", 3, false},
    {"max", 3, false},
};

const VarInfo& InfoOf(TemplateVar var) {
    return kVars[static_cast<int>(var)];
}

// The variable named text[0..length), or false.
bool FindVar(const char* text, size_t length, TemplateVar* var) {
    for (int i = 0; i < kTemplateVarCount; ++i) {
        if (std::strlen(kVars[i].Name) == length && std::memcmp(kVars[i].Name, text, length) == 0) {
            *var = static_cast<TemplateVar>(i);
            return true;
        }
    }
    return false;
}

// A template's pieces one by one: a literal character, or a variable.
struct Piece {
    bool IsVar = false;
    bool Unknown = false;  // a braced name no variable has
    bool Unclosed = false;
    TemplateVar Var = TemplateVar::Track;
    char Literal = 0;
    const char* Name = nullptr;  // of the braced name, as written
    size_t NameLength = 0;
};

// The piece at text[*at], moving *at past it. A '{' that names no
// variable is a piece of its own kind; a '}' alone is literal.
Piece NextPiece(const char* text, size_t* at) {
    Piece piece;
    const char c = text[*at];
    if (c != '{') {
        piece.Literal = c;
        ++*at;
        return piece;
    }
    const char* close = std::strchr(text + *at + 1, '}');
    if (close == nullptr) {
        piece.Unclosed = true;
        piece.Name = text + *at + 1;
        piece.NameLength = std::strlen(piece.Name);
        *at += 1 + piece.NameLength;
        return piece;
    }
    piece.Name = text + *at + 1;
    piece.NameLength = static_cast<size_t>(close - piece.Name);
    *at += piece.NameLength + 2;
    piece.IsVar = FindVar(piece.Name, piece.NameLength, &piece.Var);
    piece.Unknown = !piece.IsVar;
    return piece;
}

void Note(TemplateCheck* check, TemplateProblem problem, const char* name, size_t length) {
    if (check->Problem != TemplateProblem::None) return;
    check->Problem = problem;
    const size_t kept = length < sizeof check->Where - 1 ? length : sizeof check->Where - 1;
    std::memcpy(check->Where, name, kept);
    check->Where[kept] = '\0';
}

// Appends with a bound; false once the line is full.
struct Out {
    char* Text;
    size_t Size;
    size_t Used = 0;
    bool Overflow = false;

    // What fits of `length` characters; the rest overflows.
    void Put(const char* text, size_t length) {
        const size_t room = Size - 1 - Used;
        const size_t fits = length < room ? length : room;
        if (fits > 0) std::memcpy(Text + Used, text, fits);
        Used += fits;
        if (fits < length) Overflow = true;
    }
    void Put(char c) {
        Put(&c, 1);
    }
    void Put(const char* text) {
        Put(text, std::strlen(text));
    }
};

void PutNumber(Out& out, int value) {
    char digits[16];
    FormatText(digits, sizeof digits, "%d", value);
    out.Put(digits);
}

// A wire value, inert: control bytes become '?'. `unsafe` is set when the
// value could change what a command does: an empty one too, which leaves
// the command without its argument ("/kick " for "/kick {name}").
void PutWire(Out& out, const uint8_t* value, size_t length, size_t width, bool* unsafe) {
    if (value == nullptr || length == 0 || value[0] == 0) *unsafe = true;
    for (size_t i = 0; value != nullptr && i < length && i < width && value[i] != 0; ++i) {
        const uint8_t byte = value[i];
        if (Cp1252IsControl(byte)) {
            *unsafe = true;
            out.Put('?');
            continue;
        }
        if (byte == ' ' || byte == '/' || byte == 0xA0) *unsafe = true;
        out.Put(static_cast<char>(byte));
    }
}

}  // namespace

const char* TemplateVarName(TemplateVar var) {
    return InfoOf(var).Name;
}

size_t TemplateVarWidth(TemplateVar var) {
    return InfoOf(var).Width;
}

bool TemplateVarFromWire(TemplateVar var) {
    return InfoOf(var).FromWire;
}

bool CheckTemplate(const char* text, uint32_t allowed, TemplateCheck* check) {
    *check = TemplateCheck{};
    check->IsCommand = text[0] == '/';
    size_t at = 0;
    while (text[at] != '\0') {
        const Piece piece = NextPiece(text, &at);
        if (piece.Unclosed) {
            Note(check, TemplateProblem::UnclosedBrace, piece.Name, piece.NameLength);
            check->LongestExpansion += 1 + piece.NameLength;
        } else if (piece.Unknown) {
            Note(check, TemplateProblem::UnknownVariable, piece.Name, piece.NameLength);
            check->LongestExpansion += piece.NameLength + 2;
        } else if (piece.IsVar) {
            if ((allowed & TemplateVarBit(piece.Var)) == 0)
                Note(check, TemplateProblem::NotAllowedHere, piece.Name, piece.NameLength);
            check->LongestExpansion += InfoOf(piece.Var).Width;
        } else {
            ++check->LongestExpansion;
        }
    }
    if (at == 0) Note(check, TemplateProblem::Empty, "", 0);
    return check->Problem == TemplateProblem::None;
}

ExpandVerdict ExpandTemplate(const char* text, const TemplateValues& values, char* out, size_t size) {
    if (size == 0) return ExpandVerdict::TooLong;
    Out line{out, size};
    bool unsafe = false;
    size_t at = 0;
    while (text[at] != '\0') {
        // The text between values a run at a time: it is most of a line.
        const size_t run = std::strcspn(text + at, "{");
        if (run > 0) {
            line.Put(text + at, run);
            at += run;
            continue;
        }
        // A brace: a value, or (unclosed, or naming none) a piece the
        // reader refuses. A text built in a test may still hold one, and
        // it is sent as written.
        const Piece piece = NextPiece(text, &at);
        if (!piece.IsVar) {
            line.Put('{');
            line.Put(piece.Name, piece.NameLength);
            if (piece.Unknown) line.Put('}');
            continue;
        }
        switch (piece.Var) {
            case TemplateVar::Track:
                PutWire(line, values.Track, values.TrackLength, kTrackWidth, &unsafe);
                break;
            case TemplateVar::Name:
                PutWire(line, values.Name, values.NameLength, kNameWidth, &unsafe);
                break;
            case TemplateVar::Players:
                PutNumber(line, values.Players);
                break;
            case TemplateVar::Conns:
                PutNumber(line, values.Conns);
                break;
            case TemplateVar::Time:
                line.Put(values.Time);
                break;
            case TemplateVar::Left:
                line.Put(values.Left);
                break;
            case TemplateVar::Strikes:
                PutNumber(line, values.Strikes);
                break;
            case TemplateVar::Max:
                PutNumber(line, values.Max);
                break;
        }
    }
    out[line.Used] = '\0';
    if (line.Overflow) return ExpandVerdict::TooLong;
    const bool command = text[0] == '/';
    if (command && unsafe) return ExpandVerdict::UnsafeName;
    // A chat line's text is the operator's up to its first value; a line
    // that still opens with "/" (after blanks the simulator may skip) got
    // it from the wire.
    size_t first = 0;
    while (out[first] == ' ') ++first;
    if (!command && out[first] == '/') return ExpandVerdict::WireMadeSlash;
    return ExpandVerdict::Send;
}
