#pragma once
// Tokens of the engine's expression language and of Jet SQL. The lexer never
// throws: a malformed piece becomes a Bad token that the parser reports with
// the error number of the clause it stands in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace su::db::jet::detail {

enum class Tok {
    End,
    Number,   // Value holds the canonical SQLite text of the number
    String,   // '...'; Value is the decoded text
    DQuote,   // "..."; a text in expressions, a name where SQL wants a name
    Bracket,  // [...] or `...`; Value is the name
    Date,     // #...#; Value is the engine's ISO text
    Word,     // a bare word (keyword, function or field name) as written
    Param,    // SQLite parameters ?, ?1, :a, @a, $a (SQL only)
    Blob,     // X'..' (SQL only)
    Op,       // punctuation and operators; Value is the operator text
    Bad,      // Value is the description of the fault
};

struct Token {
    Tok Kind = Tok::End;
    std::string Value;
    std::string_view Raw;  // the source text of the token
    size_t Offset = 0;
};

// Expression mode treats "--" as two minus signs and knows no comments or
// SQLite parameters; SQL mode skips -- and /* */ comments.
enum class LexMode { Expression, Sql };

std::vector<Token> Tokenize(std::string_view source, LexMode mode);

// Reads the text between # signs: yyyy-mm-dd, m/d/yyyy (or yy), each with an
// optional time h:mm[:ss] [AM|PM], or a time alone. Gives the ISO text, or
// empty when the text is no date.
std::string ParseJetDate(std::string_view text);

// Renders a double so SQLite reads the same value back as a real.
std::string RealLiteral(double value);

}  // namespace su::db::jet::detail
