/*
 * Turns Jet expressions and Jet SQL into SQLite text. The whole source is split into tokens first,
 * then a recursive-descent parser walks them once. An expression becomes a small tree of nodes and
 * is written out as soon as it is complete, while statements are put together directly as strings.
 * The clause parsers share the token position, the error number of the current clause, the
 * declared parameters and the tables of the last FROM clause, so the order in which they set and
 * read these matters. A fault leaves as a thrown SyntaxFault that carries the error number in
 * force at that moment.
 */
#include "db/jet/Translator.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "db/TextCollation.h"
#include "db/jet/Lexer.h"

namespace su::db::jet::detail {
namespace {

// Statement error numbers, by the clause a fault is found in.
constexpr int kInvalidStatement = 3129;
// A clause parser stores its number in errorNumber_ before it reads the clause, because Fail takes
// whatever number is set when it throws. StatementErrorText turns the same numbers into sentences.
constexpr int kDeleteError = 3130;
constexpr int kFromError = 3131;
constexpr int kGroupByError = 3132;
constexpr int kHavingError = 3133;
constexpr int kInsertError = 3134;
constexpr int kJoinError = 3135;
constexpr int kOrderByError = 3138;
constexpr int kParameterError = 3139;
constexpr int kSelectError = 3141;
constexpr int kTrailingError = 3142;
constexpr int kTransformError = 3143;
constexpr int kUpdateError = 3144;
constexpr int kWhereError = 3145;

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 200;

// The general message for a token that does not fit where it stands. Cases with a clearer wording,
// such as a missing or extra bracket, pass their own text to Fail.
const char* const kMissingOperator = "Syntax error (missing operator)";

// Folds ASCII letters only and does not depend on the locale: "Year" equals "YEAR", while bytes
// outside ASCII must match exactly.
bool IEq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Brackets where the name allows them: SQLite reads "x" as a text when no
// column x exists, [x] never.
std::string QuoteName(std::string_view name) {
    // SQLite has no way to escape ] inside brackets, so a name that holds one goes into double
    // quotes with its own quotes doubled: a]"b becomes "a]""b".
    if (name.find(']') == std::string_view::npos) return "[" + std::string(name) + "]";
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Doubles each single quote, so O'Brien becomes 'O''Brien'. The input must be the decoded text, as
// a text that is already quoted would be quoted twice.
std::string QuoteText(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Words that end an expression or a name in SQL: they are never taken as a
// field name or an alias.
bool IsSqlKeyword(std::string_view w) {
    // The array size must follow the list, since a size larger than the list would leave empty
    // entries that match an empty word. A word added here can no longer be a bare field name or
    // alias, though it still works in brackets. LEFT and RIGHT are also function names, and
    // ParseWord lets them through when a ( follows.
    static const std::array<std::string_view, 78> kWords = {
        "ALL",         "AND",       "AS",        "ASC",     "BETWEEN",     "BY",         "CASE",
        "CAST",        "COLLATE",   "CROSS",     "DEFAULT", "DELETE",      "DESC",       "DISTINCT",
        "DISTINCTROW", "ELSE",      "END",       "EQV",     "ESCAPE",      "EXCEPT",     "EXISTS",
        "FILTER",      "FROM",      "FULL",      "GLOB",    "GROUP",       "HAVING",     "IMP",
        "IN",          "INDEXED",   "INNER",     "INSERT",  "INTERSECT",   "INTO",       "IS",
        "ISNULL",      "JOIN",      "LEFT",      "LIKE",    "LIMIT",       "MATCH",      "MOD",
        "NATURAL",     "NOT",       "NOTNULL",   "NULL",    "NULLS",       "OFFSET",     "ON",
        "OR",          "ORDER",     "OUTER",     "OVER",    "OWNERACCESS", "PARAMETERS", "PERCENT",
        "PIVOT",       "REGEXP",    "RETURNING", "RIGHT",   "SELECT",      "SET",        "THEN",
        "TOP",         "TRANSFORM", "UNION",     "UPDATE",  "USING",       "VALUES",     "WHEN",
        "WHERE",       "WINDOW",    "WITH",      "XOR",     "TRUE",        "FALSE",      "YES",
        "NO"};
    return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view k) { return IEq(k, w); });
}

// The layout noted beside each kind is a contract between the parse method that builds the node
// and EmitRaw, which reads Kids by position. InSelect, Subquery and Exists hold SQL that
// ParseSelect has already translated. A new kind needs a case in EmitRaw, and one in IsBool if it
// gives a truth value.
enum class NK {
    Literal,   // Text holds the SQLite text
    Column,    // Parts
    Star,      // Parts: the qualifier of q.*
    Implicit,  // the field of a field rule
    Param,     // Text holds ?N or the SQLite parameter as written
    Unary,     // Text: NOT, -, +, ~
    Binary,    // Text: the operator
    Between,   // kids: x, lo, hi
    In,        // kids: x, items...
    InSelect,  // kids: x; Text: the subquery
    Is,        // kids: x, y
    Like,      // kids: x, pattern [, escape]
    Call,      // Text: function name; kids: arguments
    Case,      // kids: [base], when, then, ..., [else]; flags below
    Cast,      // kids: x; Text: type
    Subquery,  // Text: the subquery
    Exists,    // Text: the subquery
    Collate,   // kids: x; Text: collation name
    Raw,       // Text: SQLite text taken as it is (window clauses)
};

// What is known of a value's kind while parsing. Unknown is the usual state of a field, and
// EmitPlusMinus then writes SQL that looks at the stored value at run time.
enum class Ty { Unknown, Number, Text, Date, Bool };

struct Node;
using NodePtr = std::unique_ptr<Node>;

// One shape serves all kinds, and Kind decides which members mean something. A node owns its
// children. Text is ready for output, quotes included, so code that must look at the characters of
// a literal reads Value instead.
struct Node {
    NK Kind;
    Ty Type = Ty::Unknown;
    std::string Text;
    std::string Value;  // a text literal's decoded value
    std::vector<std::string> Parts;
    std::vector<NodePtr> Kids;
    bool Negated = false;
    bool Distinct = false;
    bool HasBase = false;  // CASE x WHEN ...
    bool HasElse = false;
    std::string Suffix;  // a call's FILTER/OVER clause

    explicit Node(NK k) : Kind(k) {}
};

NodePtr Make(NK k, std::string text = {}, Ty type = Ty::Unknown) {
    auto n = std::make_unique<Node>(k);
    n->Text = std::move(text);
    n->Type = type;
    return n;
}

// Takes SQLite's == and != as well, because it is also asked about raw tokens. ParseComparison
// rewrites those two to = and <> before it builds a node.
bool IsComparisonOp(std::string_view op) {
    return op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=" ||
           op == "==" || op == "!=";
}

bool IsLogicalOp(std::string_view op) {
    return op == "AND" || op == "OR" || op == "XOR" || op == "EQV" || op == "IMP";
}

// Tells which nodes SQLite evaluates to 1 or 0. EmitNode negates exactly these when a value is
// wanted, so a truth-valued kind left out here would show up as 1 instead of Jet's -1. The
// literals True and False are not listed because ParseWord already writes them as -1 and 0.
bool IsBool(const Node& n) {
    switch (n.Kind) {
        case NK::Binary:
            return IsComparisonOp(n.Text) || IsLogicalOp(n.Text) || n.Text == "GLOB" ||
                   n.Text == "REGEXP" || n.Text == "MATCH";
        case NK::Unary:
            return n.Text == "NOT";
        case NK::Between:
        case NK::In:
        case NK::InSelect:
        case NK::Is:
        case NK::Like:
        case NK::Exists:
            return true;
        case NK::Call:
            return n.Type == Ty::Bool;
        default:
            return false;
    }
}

// A Jet pattern as a SQLite LIKE pattern with \ as the escape, when the two
// match the same texts: only * and ? as wildcards and no letters outside ASCII
// (SQLite's LIKE folds ASCII letters only).
std::optional<std::string> LikePattern(std::string_view jet) {
    std::string out;
    for (char c : jet) {
        const auto u = static_cast<unsigned char>(c);
        // A digit wildcard, a character list or a byte outside ASCII has no equal in SQLite's
        // LIKE. The empty result sends EmitLike to the JetLike function.
        if (u >= 0x80 || c == '#' || c == '[' || c == ']') return std::nullopt;
        // Jet's wildcards are swapped, and characters that are wildcards only in SQLite are
        // escaped so that they stay plain. A*_? becomes A%\__ : the star turns into %, the
        // underscore into \_ and the question mark into _.
        if (c == '*')
            out += '%';
        else if (c == '?')
            out += '_';
        else if (c == '%' || c == '_' || c == '\\')
            out += '\\', out += c;
        else
            out += c;
    }
    return out;
}

// Value asks for Jet's numbers, where True is -1. Cond is for places that only test for zero or
// non-zero, such as WHERE, so SQLite's own 1 can stay and the SQL remains shorter.
enum class Emit { Value, Cond };

// How a Jet function becomes SQLite.
enum class FnForm {
    Plain,     // Target(args)
    Now,       // Target is the strftime format
    DatePart,  // SQLite strftime for stored dates, Jet function otherwise
    Left,
    Mid,
    IIf,
    Nz,
    IsNull,
};

// How Target is read depends on Form: it is a strftime format for Now and DatePart and a function
// name for Plain, while the other forms write their SQL themselves in EmitCall. Type feeds the
// date and text rules for + and -, and is Unknown where the result takes its kind from the
// arguments, as with IIf and Nz.
struct FnSpec {
    std::string_view Name;
    int MinArgs;
    int MaxArgs;
    FnForm Form;
    std::string_view Target;
    Ty Type;
    // Aggregates are accepted in SQL only. ParseCall reports them as undefined in rules and
    // defaults, which look at a single row.
    bool Aggregate = false;
    std::string_view Fallback = {};  // DatePart: the Jet function for other values
};

// Searches without regard to letter case and gives null for an unknown name. The table is static,
// so the returned pointer stays valid. Count and Sum are not listed, so in SQL they pass through
// to SQLite under their own names.
const FnSpec* FindFunction(std::string_view name) {
    static const FnSpec kFunctions[] = {
        {"Date", 0, 0, FnForm::Now, "%Y-%m-%d 00:00:00", Ty::Date},
        {"Now", 0, 0, FnForm::Now, "%Y-%m-%d %H:%M:%S", Ty::Date},
        {"Time", 0, 0, FnForm::Now, "1899-12-30 %H:%M:%S", Ty::Date},
        {"Year", 1, 1, FnForm::DatePart, "%Y", Ty::Number, false, "JetYear"},
        {"Month", 1, 1, FnForm::DatePart, "%m", Ty::Number, false, "JetMonth"},
        {"Day", 1, 1, FnForm::DatePart, "%d", Ty::Number, false, "JetDay"},
        {"Hour", 1, 1, FnForm::DatePart, "%H", Ty::Number, false, "JetHour"},
        {"Minute", 1, 1, FnForm::DatePart, "%M", Ty::Number, false, "JetMinute"},
        {"Second", 1, 1, FnForm::DatePart, "%S", Ty::Number, false, "JetSecond"},
        {"Weekday", 1, 1, FnForm::Plain, "JetWeekday", Ty::Number},
        {"Len", 1, 1, FnForm::Plain, "length", Ty::Number},
        {"Left", 2, 2, FnForm::Left, "substr", Ty::Text},
        {"Right", 2, 2, FnForm::Plain, "JetRight", Ty::Text},
        {"Mid", 2, 3, FnForm::Mid, "substr", Ty::Text},
        {"UCase", 1, 1, FnForm::Plain, "JetUCase", Ty::Text},
        {"LCase", 1, 1, FnForm::Plain, "JetLCase", Ty::Text},
        {"Trim", 1, 1, FnForm::Plain, "trim", Ty::Text},
        {"LTrim", 1, 1, FnForm::Plain, "ltrim", Ty::Text},
        {"RTrim", 1, 1, FnForm::Plain, "rtrim", Ty::Text},
        {"IIf", 3, 3, FnForm::IIf, "", Ty::Unknown},
        {"Nz", 1, 2, FnForm::Nz, "coalesce", Ty::Unknown},
        {"IsNull", 1, 1, FnForm::IsNull, "", Ty::Bool},
        {"Abs", 1, 1, FnForm::Plain, "abs", Ty::Number},
        {"Int", 1, 1, FnForm::Plain, "JetInt", Ty::Number},
        {"Fix", 1, 1, FnForm::Plain, "JetFix", Ty::Number},
        {"Round", 1, 2, FnForm::Plain, "JetRound", Ty::Number},
        {"Sgn", 1, 1, FnForm::Plain, "JetSgn", Ty::Number},
        {"Sqr", 1, 1, FnForm::Plain, "JetSqr", Ty::Number},
        {"Val", 1, 1, FnForm::Plain, "JetVal", Ty::Number},
        {"Str", 1, 1, FnForm::Plain, "JetStr", Ty::Text},
        {"CStr", 1, 1, FnForm::Plain, "JetCStr", Ty::Text},
        {"CInt", 1, 1, FnForm::Plain, "JetCInt", Ty::Number},
        {"CLng", 1, 1, FnForm::Plain, "JetCLng", Ty::Number},
        {"CDbl", 1, 1, FnForm::Plain, "JetCDbl", Ty::Number},
        {"CSng", 1, 1, FnForm::Plain, "JetCDbl", Ty::Number},
        {"CCur", 1, 1, FnForm::Plain, "JetCCur", Ty::Number},
        {"CBool", 1, 1, FnForm::Plain, "JetCBool", Ty::Number},
        {"CDate", 1, 1, FnForm::Plain, "JetCDate", Ty::Date},
        {"DateSerial", 3, 3, FnForm::Plain, "JetDateSerial", Ty::Date},
        {"DateAdd", 3, 3, FnForm::Plain, "JetDateAdd", Ty::Date},
        {"DateDiff", 3, 3, FnForm::Plain, "JetDateDiff", Ty::Number},
        {"Format", 1, 2, FnForm::Plain, "JetFormat", Ty::Text},
        {"InStr", 2, 3, FnForm::Plain, "JetInStr", Ty::Number},
        {"Replace", 3, 3, FnForm::Plain, "replace", Ty::Text},
        {"Space", 1, 1, FnForm::Plain, "JetSpace", Ty::Text},
        {"Chr", 1, 1, FnForm::Plain, "char", Ty::Text},
        {"ChrW", 1, 1, FnForm::Plain, "char", Ty::Text},
        {"Asc", 1, 1, FnForm::Plain, "unicode", Ty::Number},
        {"AscW", 1, 1, FnForm::Plain, "unicode", Ty::Number},
        {"IsNumeric", 1, 1, FnForm::Plain, "JetIsNumeric", Ty::Number},
        {"First", 1, 1, FnForm::Plain, "JetFirst", Ty::Unknown, true},
        {"Last", 1, 1, FnForm::Plain, "JetLast", Ty::Unknown, true},
        {"StDev", 1, 1, FnForm::Plain, "JetStDev", Ty::Number, true},
        {"StDevP", 1, 1, FnForm::Plain, "JetStDevP", Ty::Number, true},
        {"Var", 1, 1, FnForm::Plain, "JetVar", Ty::Number, true},
        {"VarP", 1, 1, FnForm::Plain, "JetVarP", Ty::Number, true},
    };
    const auto* f = std::find_if(std::begin(kFunctions), std::end(kFunctions),
                                 [&](const FnSpec& s) { return IEq(s.Name, name); });
    return f == std::end(kFunctions) ? nullptr : f;
}

// A table of a FROM clause, for the UPDATE and DELETE forms with joins.
struct TableRef {
    std::string Name;   // plain name
    std::string Alias;  // plain alias, empty when none
    bool IsTable = true;
};

// One SELECT of a possible UNION chain. TOP is kept apart from Text because SQLite wants it as a
// LIMIT behind the ORDER BY, which ParseSelect reads only after all the cores.
struct Core {
    std::string Text;
    std::string Top;  // the TOP count as SQLite text; empty when none
    bool Percent = false;
    std::string Body;  // FROM ... HAVING, for TOP n PERCENT
};

class Translator {
  public:
    // The tokens keep views into src, and RawToken copies from them, so the source text must
    // outlive the translator. The parser also relies on the token list ending with an End token:
    // Cur reads without a bounds check. One object serves one translation.
    Translator(std::string_view src, Mode mode)
        : toks_(Tokenize(src, mode == Mode::Sql ? LexMode::Sql : LexMode::Expression)),
          mode_(mode) {
        // Outside SQL no clause parser runs, so 3075 stays in force for the whole expression. In
        // SQL the number changes from clause to clause.
        errorNumber_ = mode == Mode::Sql ? kInvalidStatement : 3075;
    }

    // The meaning of column depends on the mode. A field rule gets the quoted column, which
    // replaces both an unnamed operand and the field's own name. A table rule gets a prefix, dot
    // included, that EmitColumn puts before each field name.
    std::string Expression(const std::string& column) {
        if (mode_ == Mode::FieldRule) {
            column_ = column;
            ownName_ = LastName(column);
        } else {
            prefix_ = column;
        }
        // A default may be written with a leading equals sign, as in =Date(). It is dropped here
        // because no expression can start with one in this mode.
        if (mode_ == Mode::Default) AcceptOp("=");
        // Passing true marks the outermost level, where a field rule may leave out the field and
        // the comparison.
        NodePtr n = ParseExpr(true);
        ExpectEnd();
        // A default is stored, so it needs Jet's numbers: 5 > 3 comes out as (-(5 > 3)), which is
        // -1. A rule is only tested and keeps SQLite's truth value.
        if (mode_ == Mode::Default) return EmitNode(*n, Emit::Value);
        return EmitNode(*n, Emit::Cond);
    }

    // A recordset's sort: the terms of an ORDER BY and nothing after them.
    std::string Sort() {
        // OrderTerms sets the ORDER BY error number and leaves it set, so anything left over, such
        // as a LIMIT, is reported by ExpectEnd under 3138.
        std::string terms = OrderTerms();
        ExpectEnd();
        return terms;
    }

    Statement StatementText() {
        Statement st;
        // Lets the nested parsers fill in the target, the external file and the statement kind of
        // the local result. ParseCore also uses it to decide whether an INTO is allowed, so it
        // must be set before any parsing starts.
        statement_ = &st;
        // The declarations have to be read first: ParseName turns a name into a parameter only if
        // it is already in params_.
        if (IsWord(Cur(), "PARAMETERS")) ParseParameters();
        Check();
        const Token& t = Cur();
        // A bracket can open a statement because Jet allows (SELECT ...) UNION (SELECT ...).
        // ParseCore deals with it.
        if (IsWord(t, "SELECT") || IsOp(t, "(")) {
            st.StatementKind = Statement::Kind::Select;
            st.Sql = ParseSelect(true);
        } else if (IsWord(t, "INSERT") || IsWord(t, "REPLACE")) {
            st.StatementKind = Statement::Kind::Insert;
            st.Sql = ParseInsert();
        } else if (IsWord(t, "UPDATE")) {
            st.StatementKind = Statement::Kind::Update;
            st.Sql = ParseUpdate();
        } else if (IsWord(t, "DELETE")) {
            st.StatementKind = Statement::Kind::Delete;
            st.Sql = ParseDelete();
        } else if (IsWord(t, "TRANSFORM")) {
            errorNumber_ = kTransformError;
            Fail("Crosstab queries are not supported");
        } else if (t.Kind == Tok::Word) {
            st.Sql = ParseOther();
        } else {
            Fail("Invalid SQL statement");
        }
        while (AcceptOp(";")) {
        }
        if (Cur().Kind != Tok::End) {
            errorNumber_ = kTrailingError;
            Fail("Characters found after end of SQL statement");
        }
        st.Parameters = params_;
        // Cuts the SQL around the target so that a caller can put another one in its place. For a
        // lone SELECT ... INTO the cut takes the whole INTO clause, and head plus tail read as a
        // plain SELECT. For an INSERT the head ends right after INTO and its space, so a new table
        // name belongs between the two parts. The positions were noted while the text was being
        // built and fit only that text.
        if (st.StatementKind == Statement::Kind::SelectInto ||
            st.StatementKind == Statement::Kind::Insert) {
            st.TargetHead = st.Sql.substr(0, targetBegin_);
            st.TargetTail = st.Sql.substr(targetEnd_);
            if (st.StatementKind == Statement::Kind::Insert) {
                // Drop the IN "file" part, keep the target's place.
                st.TargetTail = st.Sql.substr(externalEnd_);
            }
        }
        statement_ = nullptr;
        return st;
    }

  private:
    // ---- tokens -------------------------------------------------------------
    const Token& Cur() const { return toks_[pos_]; }
    // A look past the end gives the last token, so callers can compare without checking how many
    // tokens are left.
    const Token& Ahead(size_t k) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
    static bool IsWord(const Token& t, std::string_view w) {
        return t.Kind == Tok::Word && IEq(t.Value, w);
    }
    static bool IsOp(const Token& t, std::string_view o) {
        return t.Kind == Tok::Op && t.Value == o;
    }
    // Stays on the last token instead of running off the end. Loops that skip tokens must
    // therefore test for End themselves, or they would not stop.
    void Advance() {
        if (pos_ + 1 < toks_.size()) ++pos_;
    }
    // The lexer does not throw, so this is where a malformed token becomes an error. The Accept
    // methods call it first; code that looks at Cur directly has to call it itself where a bad
    // token could otherwise slip through.
    void Check() const {
        if (Cur().Kind == Tok::Bad) Fail(Cur().Value);
    }
    // Consumes the word only on a match and otherwise leaves the position alone, so calls can be
    // chained in an else-if ladder to try one word after another.
    bool AcceptWord(std::string_view w) {
        Check();
        if (!IsWord(Cur(), w)) return false;
        Advance();
        return true;
    }
    bool AcceptOp(std::string_view o) {
        Check();
        if (!IsOp(Cur(), o)) return false;
        Advance();
        return true;
    }
    void ExpectOp(std::string_view o) {
        if (AcceptOp(o)) return;
        if (o == ")") Fail("Missing ), ], or Item");
        Fail(kMissingOperator);
    }
    void ExpectWord(std::string_view w) {
        if (!AcceptWord(w)) Fail(kMissingOperator);
    }
    // A leftover ) gets its own message, since it means a bracket too many and not a missing
    // operator.
    void ExpectEnd() {
        Check();
        if (Cur().Kind == Tok::End) return;
        if (IsOp(Cur(), ")")) Fail("Extra )");
        Fail(kMissingOperator);
    }
    [[noreturn]] void Fail(const std::string& what) const { throw SyntaxFault{what, errorNumber_}; }

    bool Sql() const { return mode_ == Mode::Sql; }

    // All kinds of nesting share one counter: brackets, subqueries and joined tables. A bracket
    // level in an expression costs two, one in ParseExpr and one in ParsePrimary. A plain rule
    // starts with two in use, so 99 nested brackets reach exactly 200 and the next one is refused.
    struct DepthGuard {
        explicit DepthGuard(Translator& t) : t_(t) {
            if (++t_.depth_ > kMaxDepth) t_.Fail("Expression too complex");
        }
        ~DepthGuard() { --t_.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        Translator& t_;
    };

    // The plain name at the end of an already quoted column such as NEW."Qty".
    static std::string LastName(const std::string& quoted) {
        auto toks = Tokenize(quoted, LexMode::Sql);
        for (size_t i = toks.size(); i-- > 0;) {
            const Token& t = toks[i];
            if (t.Kind == Tok::DQuote || t.Kind == Tok::Bracket || t.Kind == Tok::Word)
                return t.Value;
            if (t.Kind != Tok::End) break;
        }
        return {};
    }

    // ---- expressions ----------------------------------------------------------
    NodePtr Binary(std::string op, NodePtr l, NodePtr r) {
        auto n = Make(NK::Binary, std::move(op));
        n->Kids.push_back(std::move(l));
        n->Kids.push_back(std::move(r));
        // BinaryType reads both operands through Kids, so it can run only after they have been
        // attached.
        n->Type = BinaryType(*n);
        return n;
    }

    // The kind of a result, from the operands' kinds known when the parser
    // built them (so nothing is walked twice).
    static Ty BinaryType(const Node& n) {
        const Ty l = n.Kids[0]->Type, r = n.Kids[1]->Type;
        if (n.Text == "&") return Ty::Text;
        if (n.Text != "+" && n.Text != "-") return Ty::Unknown;
        // The difference of two dates is a number of days. A date plus or minus anything else
        // stays a date, and so does a number plus a date. A number minus a date fits neither rule
        // and stays Unknown.
        if (n.Text == "-" && l == Ty::Date && r == Ty::Date) return Ty::Number;
        if (l == Ty::Date || (n.Text == "+" && r == Ty::Date)) return Ty::Date;
        // Uses the same test as EmitPlusMinus, so the kind recorded for a + matches the SQL
        // written for it.
        if (n.Text == "+" && JoinsTexts(*n.Kids[0], *n.Kids[1])) return Ty::Text;
        return Ty::Unknown;
    }

    // The default of false matters: function arguments, IN lists and CASE parts are parsed through
    // it, and a bare value there must not be turned into a comparison with the field.
    NodePtr ParseExpr(bool top = false) {
        DepthGuard g(*this);
        return ParseLogical(0, top);
    }

    // Imp < Eqv < Xor < Or < And, all left-associative.
    NodePtr ParseLogical(int level, bool top) {
        // The list runs from the loosest operator to the tightest, and level is the index into it.
        // Each operand is read one level deeper, so in a Or b And c the Or takes b And c as its
        // right side. The loop groups equal operators to the left.
        static const std::array<std::string_view, 5> kOps = {"IMP", "EQV", "XOR", "OR", "AND"};
        // Past And comes Not, which binds tighter than And but looser than a comparison: Not a = b
        // means Not (a = b).
        if (level == 5) return ParseNot(top);
        NodePtr l = ParseLogical(level + 1, top);
        while (AcceptWord(kOps[static_cast<size_t>(level)])) {
            // This guard ends with each round, so depth measures nesting and not the number of
            // operands in a long condition.
            DepthGuard g(*this);
            NodePtr r = ParseLogical(level + 1, top);
            l = Binary(std::string(kOps[static_cast<size_t>(level)]), std::move(l), std::move(r));
        }
        return l;
    }

    NodePtr ParseNot(bool top) {
        if (AcceptWord("NOT")) {
            DepthGuard g(*this);
            auto n = Make(NK::Unary, "NOT");
            n->Kids.push_back(ParseNot(top));
            return n;
        }
        return ParseComparison(top);
    }

    bool AtComparison() const {
        const Token& t = Cur();
        if (t.Kind == Tok::Op) return IsComparisonOp(t.Value);
        if (t.Kind != Tok::Word) return false;
        if (IsWord(t, "LIKE") || IsWord(t, "BETWEEN") || IsWord(t, "IN") || IsWord(t, "IS"))
            return true;
        // Not counts as the start of a comparison only when an operator that can be negated
        // follows it. Elsewhere the word is left for the caller, which reports it.
        if (IsWord(t, "NOT")) {
            const Token& n = Ahead(1);
            return IsWord(n, "LIKE") || IsWord(n, "BETWEEN") || IsWord(n, "IN") ||
                   (Sql() && (IsWord(n, "GLOB") || IsWord(n, "REGEXP") || IsWord(n, "MATCH")));
        }
        return Sql() && !IsOp(Ahead(1), "(") &&
               (IsWord(t, "GLOB") || IsWord(t, "REGEXP") || IsWord(t, "MATCH") ||
                IsWord(t, "ISNULL") || IsWord(t, "NOTNULL"));
    }

    NodePtr ParseComparison(bool top) {
        Check();
        NodePtr l;
        // A rule may begin with its operator, as in >0 or Between 1 And 5, and then the left side
        // is the field itself. ParseNot has already taken a leading Not, so Not In (1, 2) arrives
        // here as In (1, 2) and is negated outside.
        if (mode_ == Mode::FieldRule && AtComparison() && !IsWord(Cur(), "NOT")) {
            l = Make(NK::Implicit);
        } else {
            l = ParseConcat(top);
        }
        // Remembers whether any comparison was made, for the bare-value case at the end of the
        // method. Since And and Or pass top on to both sides, the rule 5 Or 7 on a field Q becomes
        // Q = 5 Or Q = 7. A value that is already a condition is not wrapped a second time.
        bool applied = l->Kind == NK::Implicit;
        // Comparisons group to the left, so a = b = c compares the result of the first with c.
        // That inner result is written as a value and therefore counts as -1 or 0.
        while (AtComparison()) {
            DepthGuard g(*this);
            applied = true;
            const Token& t = Cur();
            if (t.Kind == Tok::Op) {
                // Later code sees one spelling for each operator, whichever the source used.
                std::string op = t.Value == "==" ? "=" : t.Value == "!=" ? "<>" : t.Value;
                Advance();
                l = Binary(op, std::move(l), ParseConcat());
                continue;
            }
            bool negated = AcceptWord("NOT");
            if (AcceptWord("LIKE")) {
                auto n = Make(NK::Like);
                n->Negated = negated;
                n->Kids.push_back(std::move(l));
                n->Kids.push_back(ParseConcat());
                // The third child marks SQLite's own form of LIKE. EmitLike then leaves the
                // pattern alone, because its wildcards are already SQLite's.
                if (Sql() && AcceptWord("ESCAPE")) n->Kids.push_back(ParseConcat());
                l = std::move(n);
            } else if (AcceptWord("BETWEEN")) {
                auto n = Make(NK::Between);
                n->Negated = negated;
                n->Kids.push_back(std::move(l));
                n->Kids.push_back(ParseConcat());
                // The bounds are read with ParseConcat, which does not take And, so the first And
                // belongs to the range. In x Between 1 And 5 And y the second one is the logical
                // operator.
                ExpectWord("AND");
                n->Kids.push_back(ParseConcat());
                l = std::move(n);
            } else if (AcceptWord("IN")) {
                ExpectOp("(");
                if (Sql() && StartsSelect()) {
                    auto n = Make(NK::InSelect, ParseSelect(false));
                    n->Negated = negated;
                    n->Kids.push_back(std::move(l));
                    l = std::move(n);
                } else {
                    auto n = Make(NK::In);
                    n->Negated = negated;
                    n->Kids.push_back(std::move(l));
                    // At least one item is required. An empty list reaches ParsePrimary with the
                    // closing bracket and fails there.
                    do n->Kids.push_back(ParseExpr());
                    while (AcceptOp(","));
                    l = std::move(n);
                }
                ExpectOp(")");
            } else if (AcceptWord("IS")) {
                // Here Not follows the operator, unlike Not Like or Not In, so it is read
                // separately. Outside SQL only Null may stand after Is; in SQL any operand may.
                bool isNot = AcceptWord("NOT");
                auto n = Make(NK::Is);
                n->Negated = isNot;
                n->Kids.push_back(std::move(l));
                if (AcceptWord("NULL")) {
                    n->Kids.push_back(Make(NK::Literal, "NULL"));
                } else {
                    if (!Sql()) Fail(kMissingOperator);
                    n->Kids.push_back(ParseConcat());
                }
                l = std::move(n);
            } else if (Sql() && (IsWord(Cur(), "GLOB") || IsWord(Cur(), "REGEXP") ||
                                 IsWord(Cur(), "MATCH"))) {
                // The operator is put in upper case because IsBool compares it exactly. A
                // lower-case glob would not be known as a truth value and would give 1 instead of
                // -1.
                std::string op = Cur().Value;
                for (char& c : op)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                Advance();
                auto b = Binary(op, std::move(l), ParseConcat());
                // A Binary node has no use for Negated when it is written out, so the negation
                // becomes a NOT node around it.
                if (negated) {
                    auto n = Make(NK::Unary, "NOT");
                    n->Kids.push_back(std::move(b));
                    l = std::move(n);
                } else {
                    l = std::move(b);
                }
            } else if (Sql() && (AcceptWord("ISNULL") || AcceptWord("NOTNULL"))) {
                auto n = Make(NK::Is);
                // Either word may have matched, and it has been consumed by now, so the token just
                // behind the position tells which one it was.
                n->Negated = IsWord(toks_[pos_ - 1], "NOTNULL");
                n->Kids.push_back(std::move(l));
                n->Kids.push_back(Make(NK::Literal, "NULL"));
                l = std::move(n);
            } else {
                Fail(kMissingOperator);
            }
        }
        // In a field rule a bare value means "equal to this value".
        if (top && !applied && mode_ == Mode::FieldRule && !IsBool(*l))
            l = Binary("=", Make(NK::Implicit), std::move(l));
        return l;
    }

    // The & binds looser than + and -, so "a" & 1 + 2 joins "a" with 3. In SQL the bit operators |
    // << and >> share this level.
    NodePtr ParseConcat(bool top = false) {
        NodePtr l = ParseAdditive(top);
        for (;;) {
            Check();
            const Token& t = Cur();
            if (!(IsOp(t, "&") || (Sql() && (IsOp(t, "|") || IsOp(t, "<<") || IsOp(t, ">>")))))
                break;
            std::string op = t.Value;
            Advance();
            DepthGuard g(*this);
            l = Binary(op, std::move(l), ParseAdditive());
        }
        return l;
    }

    NodePtr ParseAdditive(bool top = false) {
        NodePtr l = ParseMod(top);
        for (;;) {
            Check();
            if (!IsOp(Cur(), "+") && !IsOp(Cur(), "-")) break;
            std::string op = Cur().Value;
            Advance();
            DepthGuard g(*this);
            l = Binary(op, std::move(l), ParseMod());
        }
        return l;
    }

    NodePtr ParseMod(bool top = false) {
        NodePtr l = ParseIntDiv(top);
        for (;;) {
            Check();
            if (!IsWord(Cur(), "MOD") && !(Sql() && IsOp(Cur(), "%"))) break;
            Advance();
            DepthGuard g(*this);
            l = Binary("%", std::move(l), ParseIntDiv());
        }
        return l;
    }

    NodePtr ParseIntDiv(bool top = false) {
        NodePtr l = ParseMul(top);
        while (AcceptOp("\\")) {
            DepthGuard g(*this);
            l = Binary("\\", std::move(l), ParseMul());
        }
        return l;
    }

    NodePtr ParseMul(bool top = false) {
        NodePtr l = ParsePipe(top);
        for (;;) {
            Check();
            if (!IsOp(Cur(), "*") && !IsOp(Cur(), "/")) break;
            std::string op = Cur().Value;
            Advance();
            DepthGuard g(*this);
            l = Binary(op, std::move(l), ParsePipe());
        }
        return l;
    }

    // SQLite's ||, -> and ->> bind tighter than * and /.
    NodePtr ParsePipe(bool top = false) {
        NodePtr l = ParseCollate(top);
        for (;;) {
            Check();
            if (!Sql() || !(IsOp(Cur(), "||") || IsOp(Cur(), "->") || IsOp(Cur(), "->>"))) break;
            std::string op = Cur().Value;
            Advance();
            DepthGuard g(*this);
            l = Binary(op, std::move(l), ParseCollate());
        }
        return l;
    }

    NodePtr ParseCollate(bool top = false) {
        NodePtr l = ParseUnary(top);
        while (Sql() && AcceptWord("COLLATE")) {
            Check();
            if (Cur().Kind != Tok::Word && Cur().Kind != Tok::DQuote && Cur().Kind != Tok::Bracket)
                Fail(kMissingOperator);
            // The collation name is quoted like any other name, so a bracketed or quoted one comes
            // through unchanged in meaning.
            auto n = Make(NK::Collate, QuoteName(Cur().Value));
            Advance();
            n->Kids.push_back(std::move(l));
            l = std::move(n);
        }
        return l;
    }

    NodePtr ParseUnary(bool top) {
        Check();
        if (IsOp(Cur(), "-") || IsOp(Cur(), "+") || (Sql() && IsOp(Cur(), "~"))) {
            std::string op = Cur().Value;
            Advance();
            DepthGuard g(*this);
            auto n = Make(NK::Unary, op);
            // The operand is no longer at the top level. In a field rule -(5) must be compared as
            // a whole, and passing top on would turn the inner 5 into a comparison before the
            // minus is applied.
            n->Kids.push_back(ParseUnary(false));
            return n;
        }
        return ParsePower(top);
    }

    // ^ binds tighter than the unary minus: -2^2 is -4.
    NodePtr ParsePower(bool top) {
        NodePtr l = ParsePrimary(top);
        // Powers group to the left: 2^3^2 is (2^3)^2, or 64. The exponent may carry one sign of
        // its own, as in 2^-1, which is read here because ParsePrimary takes no sign.
        while (AcceptOp("^")) {
            DepthGuard g(*this);
            NodePtr r;
            if (IsOp(Cur(), "-") || IsOp(Cur(), "+")) {
                auto u = Make(NK::Unary, Cur().Value);
                Advance();
                u->Kids.push_back(ParsePrimary(false));
                r = std::move(u);
            } else {
                r = ParsePrimary(false);
            }
            l = Binary("^", std::move(l), std::move(r));
        }
        return l;
    }

    bool StartsSelect() const { return IsWord(Cur(), "SELECT"); }

    // Keeps the decoded text beside the quoted one. LikePattern and ParseNumberText need the plain
    // characters and would be misled by the quotes.
    NodePtr TextLiteral(const std::string& value) {
        auto n = Make(NK::Literal, QuoteText(value), Ty::Text);
        n->Value = value;
        return n;
    }

    NodePtr ParsePrimary(bool top) {
        DepthGuard g(*this);
        Check();
        const Token& t = Cur();
        switch (t.Kind) {
            case Tok::Number: {
                auto n = Make(NK::Literal, t.Value, Ty::Number);
                Advance();
                return n;
            }
            case Tok::String: {
                auto n = TextLiteral(t.Value);
                Advance();
                return n;
            }
            case Tok::DQuote:
                // In SQL a double-quoted piece before a dot is a qualifier, as in "T".[Qty].
                // Standing alone it is a text, as Jet reads it.
                if (Sql() && IsOp(Ahead(1), ".")) return ParseName();
                {
                    auto n = TextLiteral(t.Value);
                    Advance();
                    return n;
                }
            case Tok::Date: {
                // A date becomes a quoted text for SQLite, and only the Date kind sets it apart
                // from other texts. Without that kind, + and - would not go through Julian days.
                auto n = Make(NK::Literal, QuoteText(t.Value), Ty::Date);
                Advance();
                return n;
            }
            case Tok::Blob: {
                if (!Sql()) Fail(kMissingOperator);
                auto n = Make(NK::Literal, "X'" + t.Value + "'");
                Advance();
                return n;
            }
            case Tok::Param: {
                if (!Sql()) Fail(kMissingOperator);
                auto n = Make(NK::Param, t.Value);
                Advance();
                return n;
            }
            case Tok::Bracket:
                return ParseName();
            case Tok::Word:
                return ParseWord(top);
            case Tok::Op:
                if (t.Value == "(") {
                    Advance();
                    if (Sql() && StartsSelect()) {
                        auto n = Make(NK::Subquery, ParseSelect(false));
                        ExpectOp(")");
                        return n;
                    }
                    // top passes through the brackets, so a field rule written as (5 Or 7) is
                    // completed inside them. The brackets need no node of their own, because the
                    // emitter puts its own around each operation.
                    NodePtr inner = ParseExpr(top);
                    ExpectOp(")");
                    return inner;
                }
                if (t.Value == ")") Fail("Extra )");
                Fail(kMissingOperator);
            case Tok::End:
                Fail(kMissingOperator);
            case Tok::Bad:
                Fail(t.Value);
        }
        Fail(kMissingOperator);
    }

    NodePtr ParseWord(bool top) {
        const Token& t = Cur();
        const std::string& w = t.Value;
        // Looks one token ahead, since the same word can be a function before a bracket and a
        // field without one.
        const bool call = IsOp(Ahead(1), "(");
        if (IEq(w, "NULL")) {
            Advance();
            return Make(NK::Literal, "NULL");
        }
        // Written as -1 because SQLite's own TRUE is 1 and would not equal a stored Jet True. On
        // and Off count as truth values only outside SQL, where ON does not introduce a join
        // condition.
        if (IEq(w, "TRUE") || IEq(w, "YES") || (!Sql() && IEq(w, "ON"))) {
            Advance();
            return Make(NK::Literal, "-1", Ty::Number);
        }
        if (IEq(w, "FALSE") || IEq(w, "NO") || (!Sql() && IEq(w, "OFF"))) {
            Advance();
            return Make(NK::Literal, "0", Ty::Number);
        }
        if (Sql() && IEq(w, "CASE")) return ParseCase();
        if (Sql() && IEq(w, "CAST") && call) return ParseCast();
        if (Sql() && IEq(w, "EXISTS") && call) {
            Advance();
            Advance();
            if (!StartsSelect()) Fail(kMissingOperator);
            auto n = Make(NK::Exists, ParseSelect(false));
            ExpectOp(")");
            return n;
        }
        if (call) {
            // A keyword before a bracket is an error unless the function table knows it. That
            // exception keeps Left(x, 3) and Right(x, 3) usable.
            if (Sql() && IsSqlKeyword(w) && !FindFunction(w)) Fail(kMissingOperator);
            return ParseCall();
        }
        // Date, Now and Time may be written without parentheses in rules and defaults.
        if (!Sql() && (IEq(w, "DATE") || IEq(w, "NOW") || IEq(w, "TIME"))) {
            // The node has no arguments and carries the table's spelling, so EmitCall treats it
            // like Date() with brackets. In SQL the bare word stays a field name.
            const FnSpec* f = FindFunction(w);
            Advance();
            auto n = Make(NK::Call, std::string(f->Name), f->Type);
            return n;
        }
        // Rules and defaults refuse only operator words here, so a table rule may use a field
        // called Order without brackets. In SQL the full keyword list applies.
        if (Sql() ? IsSqlKeyword(w) : IsExpressionKeyword(w)) Fail(kMissingOperator);
        (void)top;
        return ParseName();
    }

    static bool IsExpressionKeyword(std::string_view w) {
        static const std::array<std::string_view, 11> kWords = {
            "AND", "OR", "NOT", "XOR", "EQV", "IMP", "MOD", "LIKE", "BETWEEN", "IN", "IS"};
        return std::any_of(kWords.begin(), kWords.end(),
                           [&](std::string_view k) { return IEq(k, w); });
    }

    // A field reference: name, q.name, [q]![name], or q.* in SQL.
    NodePtr ParseName() {
        std::vector<std::string> parts;
        parts.push_back(Cur().Value);
        Advance();
        while (IsOp(Cur(), ".") || IsOp(Cur(), "!")) {
            Advance();
            Check();
            const Token& t = Cur();
            if (t.Kind == Tok::Word || t.Kind == Tok::Bracket || (Sql() && t.Kind == Tok::DQuote)) {
                parts.push_back(t.Value);
                Advance();
                continue;
            }
            if (Sql() && IsOp(t, "*")) {
                Advance();
                auto n = Make(NK::Star);
                n->Parts = std::move(parts);
                return n;
            }
            Fail(kMissingOperator);
        }
        // Three parts are the limit: schema, table and column. A reference ending in * has already
        // returned above.
        if (parts.size() > 3) Fail(kMissingOperator);
        switch (mode_) {
            case Mode::Default:
                Fail("Field references are not allowed in a default value");
            case Mode::FieldRule:
                // The rule's own field may be named, and then means the same as leaving it out.
                // Any other name is refused, and so is any name when the field's own name is not
                // known.
                if (parts.size() == 1 && !ownName_.empty() && IEq(parts[0], ownName_))
                    return Make(NK::Implicit);
                Fail("A field validation rule may refer to its own field only");
            case Mode::TableRule:
                // A table rule takes bare names only, because the prefix already supplies the
                // qualifier and two of them would not fit.
                if (parts.size() != 1) Fail(kMissingOperator);
                break;
            case Mode::Sql:
                // A declared parameter wins over a field of the same name, unless the name is
                // qualified. The number is its place in the PARAMETERS list counted from 1: after
                // PARAMETERS a Long, b Long; the name b becomes ?2.
                if (parts.size() == 1) {
                    for (size_t i = 0; i < params_.size(); ++i)
                        if (IEq(params_[i], parts[0]))
                            return Make(NK::Param, "?" + std::to_string(i + 1));
                }
                break;
        }
        auto n = Make(NK::Column);
        n->Parts = std::move(parts);
        return n;
    }

    NodePtr ParseCall() {
        const std::string name = Cur().Value;
        Advance();  // name
        Advance();  // (
        auto n = Make(NK::Call, name);
        const FnSpec* f = FindFunction(name);
        // Outside SQL a name missing from the table is an error. In SQL it is passed on, so
        // SQLite's own functions can be used.
        if (!Sql() && (!f || f->Aggregate)) Fail("Undefined function '" + name + "'");
        if (Sql() && AcceptWord("DISTINCT")) n->Distinct = true;
        // Allows Count(*), but only for functions outside the table, and only when the star is the
        // whole argument list.
        if (Sql() && !f && IsOp(Cur(), "*") && IsOp(Ahead(1), ")")) {
            Advance();
            n->Kids.push_back(Make(NK::Raw, "*"));
        } else if (!IsOp(Cur(), ")")) {
            do n->Kids.push_back(ParseExpr());
            while (AcceptOp(","));
        }
        ExpectOp(")");
        if (f) {
            const int argc = static_cast<int>(n->Kids.size());
            if (argc < f->MinArgs || argc > f->MaxArgs)
                Fail("Wrong number of arguments used with function '" + name + "'");
            // The table's spelling replaces the one in the source, and the kind is recorded now
            // because BinaryType will ask for it as soon as an operator encloses this call.
            n->Text = std::string(f->Name);
            n->Type = f->Type;
        }
        if (Sql() && (IsWord(Cur(), "FILTER") || IsWord(Cur(), "OVER"))) n->Suffix = RawClause();
        return n;
    }

    // FILTER (...) and OVER (...) / OVER name, taken as SQLite wrote them.
    std::string RawClause() {
        std::string out;
        while (IsWord(Cur(), "FILTER") || IsWord(Cur(), "OVER")) {
            out += " " + std::string(Cur().Raw);
            Advance();
            // The form OVER name has no bracket. The outer loop goes on afterwards, since a FILTER
            // may be followed by an OVER.
            if (!IsOp(Cur(), "(")) {
                Check();
                if (Cur().Kind != Tok::Word && Cur().Kind != Tok::Bracket) Fail(kMissingOperator);
                out += " " + QuoteName(Cur().Value);
                Advance();
                continue;
            }
            int depth = 0;
            // The first round meets the opening bracket and raises depth to 1, so the loop ends at
            // the bracket that closes it. The End test inside is needed because Advance stays put
            // on the last token.
            do {
                Check();
                if (Cur().Kind == Tok::End) Fail("Missing ), ], or Item");
                if (IsOp(Cur(), "(")) ++depth;
                if (IsOp(Cur(), ")")) --depth;
                out += " " + RawToken(Cur());
                Advance();
            } while (depth > 0);
        }
        return out;
    }

    NodePtr ParseCase() {
        Advance();
        // The children are stored in source order with no marks between them. HasBase and HasElse
        // are the only way to tell an odd first or last child from the WHEN and THEN pairs.
        auto n = Make(NK::Case);
        if (!IsWord(Cur(), "WHEN")) {
            n->HasBase = true;
            n->Kids.push_back(ParseExpr());
        }
        if (!IsWord(Cur(), "WHEN")) Fail(kMissingOperator);
        while (AcceptWord("WHEN")) {
            n->Kids.push_back(ParseExpr());
            ExpectWord("THEN");
            n->Kids.push_back(ParseExpr());
        }
        if (AcceptWord("ELSE")) {
            n->HasElse = true;
            n->Kids.push_back(ParseExpr());
        }
        ExpectWord("END");
        return n;
    }

    NodePtr ParseCast() {
        Advance();
        Advance();
        auto n = Make(NK::Cast);
        n->Kids.push_back(ParseExpr());
        ExpectWord("AS");
        std::string type;
        // SQLite type names may have several words, so all words up to the bracket are joined with
        // spaces. A size such as (10, 2) is added without the space, as (10,2).
        while (Cur().Kind == Tok::Word) {
            type += (type.empty() ? "" : " ") + Cur().Value;
            Advance();
        }
        if (type.empty()) Fail(kMissingOperator);
        if (AcceptOp("(")) {
            type += "(";
            for (bool first = true; !IsOp(Cur(), ")"); first = false) {
                if (!first) ExpectOp(",");
                if (AcceptOp("-")) type += "-";
                if (Cur().Kind != Tok::Number) Fail(kMissingOperator);
                type += (first ? "" : ",") + Cur().Value;
                Advance();
            }
            ExpectOp(")");
            type += ")";
        }
        ExpectOp(")");
        n->Text = type;
        return n;
    }

    // ---- emitting -------------------------------------------------------------
    std::string EmitNode(const Node& n, Emit ctx) {
        // A condition used as a value is negated here and nowhere else: [a] = 5 becomes (-([a] =
        // 5)), turning SQLite's 1 into -1. Null stays Null. In a Cond context a plain number
        // passes unchanged.
        std::string s = EmitRaw(n);
        if (ctx == Emit::Value && IsBool(n)) return "(-" + s + ")";  // Jet's True is -1
        return s;
    }

    static Ty TypeOf(const Node& n) { return n.Type; }

    std::string EmitColumn(const Node& n) {
        std::string out;
        if (mode_ == Mode::TableRule) out = prefix_;
        for (size_t i = 0; i < n.Parts.size(); ++i) out += (i ? "." : "") + QuoteName(n.Parts[i]);
        return out;
    }

    // Operations return text in brackets, or a call or a CASE ... END that closes itself, so a
    // parent can insert it without regard to SQLite's precedence. That matters because Jet's order
    // of operators differs from SQLite's.
    std::string EmitRaw(const Node& n) {
        switch (n.Kind) {
            case NK::Literal:
                return n.Text;
            case NK::Column:
                return EmitColumn(n);
            case NK::Star: {
                std::string out;
                for (const auto& p : n.Parts) out += QuoteName(p) + ".";
                return out + "*";
            }
            case NK::Implicit:
                return column_;
            case NK::Param:
                return n.Text;
            case NK::Raw:
                return n.Text;
            case NK::Unary:
                if (n.Text == "NOT") return "(NOT " + EmitNode(*n.Kids[0], Emit::Cond) + ")";
                // The brackets keep two signs apart: - -5 is written as (- (- 5)), where two
                // dashes side by side would start a SQLite comment.
                return "(" + n.Text + " " + EmitNode(*n.Kids[0], Emit::Value) + ")";
            case NK::Binary:
                return EmitBinary(n);
            case NK::Between:
                return "(" + EmitNode(*n.Kids[0], Emit::Value) + NoCase(n) +
                       (n.Negated ? " NOT" : "") + " BETWEEN " + EmitNode(*n.Kids[1], Emit::Value) +
                       " AND " + EmitNode(*n.Kids[2], Emit::Value) + ")";
            case NK::In: {
                std::string out = "(" + EmitNode(*n.Kids[0], Emit::Value) + NoCase(n) +
                                  (n.Negated ? " NOT" : "") + " IN (";
                for (size_t i = 1; i < n.Kids.size(); ++i)
                    out += (i > 1 ? ", " : "") + EmitNode(*n.Kids[i], Emit::Value);
                return out + "))";
            }
            case NK::InSelect:
                return "(" + EmitNode(*n.Kids[0], Emit::Value) + (n.Negated ? " NOT" : "") +
                       " IN (" + n.Text + "))";
            case NK::Is: {
                const Node& y = *n.Kids[1];
                const std::string rhs =
                    (y.Kind == NK::Literal && y.Text == "NULL") ? "NULL" : EmitNode(y, Emit::Value);
                return "(" + EmitNode(*n.Kids[0], Emit::Value) + " IS " +
                       (n.Negated ? "NOT " : "") + rhs + ")";
            }
            case NK::Like:
                return EmitLike(n);
            case NK::Call:
                return EmitCall(n);
            case NK::Case: {
                std::string out = "CASE";
                size_t i = 0;
                if (n.HasBase) out += " " + EmitNode(*n.Kids[i++], Emit::Value);
                // Leaves a trailing ELSE out of the pairs. With a base, two pairs and an ELSE
                // there are six children: i starts at 1, end is 5, and the pairs at 1 and 3 are
                // written.
                const size_t end = n.Kids.size() - (n.HasElse ? 1 : 0);
                for (; i + 1 < end; i += 2) {
                    // With a base, each WHEN is compared with it and must use Jet's numbers.
                    // Without one it is a condition by itself.
                    out += " WHEN " + EmitNode(*n.Kids[i], n.HasBase ? Emit::Value : Emit::Cond);
                    out += " THEN " + EmitNode(*n.Kids[i + 1], Emit::Value);
                }
                if (n.HasElse) out += " ELSE " + EmitNode(*n.Kids.back(), Emit::Value);
                return out + " END";
            }
            case NK::Cast:
                return "CAST(" + EmitNode(*n.Kids[0], Emit::Value) + " AS " + n.Text + ")";
            case NK::Subquery:
                return "(" + n.Text + ")";
            case NK::Exists:
                return "(EXISTS (" + n.Text + "))";
            case NK::Collate:
                return "(" + EmitNode(*n.Kids[0], Emit::Value) + " COLLATE " + n.Text + ")";
        }
        return "NULL";
    }

    // IN and BETWEEN compare by their left operand's collation.
    static std::string NoCase(const Node& n) {
        // The collation is added only when some operand is a text literal. Otherwise the
        // comparison keeps the collation SQLite would choose by itself.
        return std::any_of(n.Kids.begin(), n.Kids.end(),
                           [](const NodePtr& k) { return IsTextLiteral(*k); })
                   ? std::string(" COLLATE ") + kTextCollation
                   : std::string();
    }

    // Long runs of AND, OR and & come out flat, not nested: SQLite's parser
    // stack holds about a hundred levels.
    std::string Chain(const Node& n) {
        // Follows the left side only while the operator stays the same, so a And b And c gives (a
        // AND b AND c). A different operator goes through EmitNode and comes back in its own
        // brackets.
        const Node& a = *n.Kids[0];
        const std::string left =
            a.Kind == NK::Binary && a.Text == n.Text ? Chain(a) : EmitNode(a, Emit::Cond);
        return left + " " + n.Text + " " + EmitNode(*n.Kids[1], Emit::Cond);
    }
    // Jet's & reads Null as an empty text.
    std::string Joined(const Node& n) {
        // Wraps each operand separately, so a & b & c becomes coalesce(a, '') || coalesce(b, '')
        // || coalesce(c, ''). SQLite's || would otherwise give Null as soon as one operand is
        // Null.
        const Node& a = *n.Kids[0];
        const std::string left = a.Kind == NK::Binary && a.Text == "&"
                                     ? Joined(a)
                                     : "coalesce(" + EmitNode(a, Emit::Value) + ", '')";
        return left + " || coalesce(" + EmitNode(*n.Kids[1], Emit::Value) + ", '')";
    }

    std::string EmitBinary(const Node& n) {
        const std::string& op = n.Text;
        const Node& a = *n.Kids[0];
        const Node& b = *n.Kids[1];
        // The chained operators return before the operands are written below. Chain and Joined
        // write them on their own, and doing it twice at each level would multiply the work with
        // depth.
        if (op == "AND" || op == "OR") return "(" + Chain(n) + ")";
        if (op == "&") return "(" + Joined(n) + ")";
        if (op == "XOR" || op == "EQV") {
            // Both sides are first reduced to 0 or 1 with <> 0. Compared directly, -1 and 5 would
            // count as different although both are true.
            const std::string cmp = op == "XOR" ? " <> " : " = ";
            return "((" + EmitNode(a, Emit::Value) + " <> 0)" + cmp + "(" +
                   EmitNode(b, Emit::Value) + " <> 0))";
        }
        // Written as (NOT a) OR b. A false left side makes the result true even when the right
        // side is Null.
        if (op == "IMP")
            return "((NOT " + EmitNode(a, Emit::Cond) + ") OR " + EmitNode(b, Emit::Cond) + ")";
        const std::string l = EmitNode(a, Emit::Value);
        const std::string r = EmitNode(b, Emit::Value);
        if (op == "\\")
            return "(CAST(JetRound(" + l + ") AS INTEGER) / CAST(JetRound(" + r + ") AS INTEGER))";
        if (op == "^") return "JetPower(" + l + ", " + r + ")";
        if (op == "/")
            return "(CAST(" + l + " AS REAL) / " + r + ")";  // never whole-number division
        // Needs the nodes as well as their text, since the kinds of the operands decide between
        // adding, shifting a date and joining texts.
        if (op == "+" || op == "-") return EmitPlusMinus(op, a, b, l, r);
        // Jet compares texts without regard to letter case.
        if (IsComparisonOp(op) && (IsTextLiteral(a) || IsTextLiteral(b)))
            return "(" + l + " COLLATE " + kTextCollation + " " + op + " " + r + ")";
        return "(" + l + " " + op + " " + r + ")";
    }

    static bool IsTextLiteral(const Node& n) { return n.Kind == NK::Literal && n.Type == Ty::Text; }
    static bool IsField(const Node& n) { return n.Kind == NK::Column || n.Kind == NK::Implicit; }
    // Cheap enough to write twice in one expression.
    static bool IsSimple(const Node& n) {
        return IsField(n) || n.Kind == NK::Literal || n.Kind == NK::Param;
    }

    static std::string ShiftDate(const std::string& d, const std::string& op,
                                 const std::string& k) {
        // The half second guards against floating-point error. A Julian day a hair below a full
        // second would otherwise be cut by strftime to the second before. Adding 1 moves a date by
        // one day and 0.5 by twelve hours. The offset k is bracketed because it may be an
        // expression.
        return "strftime('%Y-%m-%d %H:%M:%S', julianday(" + d + ") " + op + " (" + k +
               ") + 0.5 / 86400.0)";
    }
    // A stored date: the engine's ISO text.
    static std::string IsDateText(const std::string& x) {
        // Looks at the first ten characters only, so a date with or without a time passes. The
        // argument is written twice, and callers therefore pass only fields.
        return "(typeof(" + x + ") = 'text' AND " + x +
               " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*')";
    }

    // Jet's + and - on dates (day arithmetic) and + on texts (joining). Dates
    // are ISO texts, so their arithmetic goes through Julian days; where a
    // field's kind is known only at run time, the value decides.
    std::string EmitPlusMinus(const std::string& op, const Node& a, const Node& b,
                              const std::string& l, const std::string& r) {
        const Ty lt = TypeOf(a), rt = TypeOf(b);
        std::string plain = "(" + l + " " + op + " " + r + ")";
        // The result is in days, with the time of day as a fraction.
        if (op == "-" && lt == Ty::Date && rt == Ty::Date)
            return "(julianday(" + l + ") - julianday(" + r + "))";
        // The field may hold a date or a number, which is known only at run time. A date gives a
        // difference in days, anything else moves the left date back.
        if (lt == Ty::Date && op == "-" && IsField(b))
            return "CASE WHEN " + IsDateText(r) + " THEN (julianday(" + l + ") - julianday(" + r +
                   ")) ELSE " + ShiftDate(l, op, r) + " END";
        if (lt == Ty::Date) return ShiftDate(l, op, r);
        // Addition may have the date on the right, so the operands are swapped. Subtraction has no
        // such form, as a number minus a date gives no date.
        if (op == "+" && rt == Ty::Date) return ShiftDate(r, op, l);
        if (op == "+" && JoinsTexts(a, b)) return "(" + l + " || " + r + ")";
        // The test at run time repeats the operands several times, so it is limited to short ones,
        // and it is pointless unless one of them is a field. All other cases use plain SQLite
        // arithmetic.
        if (!IsSimple(a) || !IsSimple(b) || !(IsField(a) || IsField(b))) return plain;
        // The branches go from narrow to wide. Dates are texts too, so the date tests must come
        // before the one that joins two texts, or a date plus a text would be glued together. [D]
        // - 1 shifts when D holds a date and subtracts otherwise.
        std::string out = "CASE";
        if (op == "-" && IsField(a) && IsField(b))
            out += " WHEN " + IsDateText(l) + " AND " + IsDateText(r) + " THEN (julianday(" + l +
                   ") - julianday(" + r + "))";
        if (IsField(a)) out += " WHEN " + IsDateText(l) + " THEN " + ShiftDate(l, op, r);
        if (op == "+" && IsField(b))
            out += " WHEN " + IsDateText(r) + " THEN " + ShiftDate(r, op, l);
        if (op == "+" && IsField(a) && IsField(b))
            out += " WHEN typeof(" + l + ") = 'text' AND typeof(" + r + ") = 'text' THEN (" + l +
                   " || " + r + ")";
        // No branch applied, as with 5 - [D], where only the right side is a field. A CASE without
        // a WHEN would not be valid SQL.
        if (out == "CASE") return plain;
        return out + " ELSE " + plain + " END";
    }

    // A + whose operand is surely a text (other than a number written as one).
    static bool JoinsTexts(const Node& a, const Node& b) {
        auto text = [](const Node& t) {
            // A text literal that reads as a number does not force joining, so "5" + 1 stays a
            // sum. A text function such as UCase does force it, whatever its result holds.
            return TypeOf(t) == Ty::Text && !(IsTextLiteral(t) && ParseNumberText(t.Value));
        };
        return text(a) || text(b);
    }

    // Accepts spaces around the number, one sign, digits and one point. " -1.5 " passes; "1e3",
    // "." and "1 2" do not.
    static bool ParseNumberText(const std::string& s) {
        if (s.empty()) return false;
        size_t i = s.find_first_not_of(' ');
        if (i == std::string::npos) return false;
        if (s[i] == '+' || s[i] == '-') ++i;
        bool digit = false, point = false;
        for (; i < s.size() && s[i] != ' '; ++i) {
            if (s[i] >= '0' && s[i] <= '9')
                digit = true;
            else if (s[i] == '.' && !point)
                point = true;
            else
                return false;
        }
        return digit && s.find_first_not_of(' ', i) == std::string::npos;
    }

    std::string EmitLike(const Node& n) {
        const std::string x = EmitNode(*n.Kids[0], Emit::Value);
        const Node& p = *n.Kids[1];
        const std::string pattern = EmitNode(p, Emit::Value);
        if (n.Kids.size() == 3)  // SQLite's own LIKE ... ESCAPE
            return "(" + x + (n.Negated ? " NOT" : "") + " LIKE " + pattern + " ESCAPE " +
                   EmitNode(*n.Kids[2], Emit::Value) + ")";
        // Only a literal pattern can be rewritten now: Like "A*" becomes LIKE 'A%' ESCAPE '\'. A
        // pattern from a field or an expression, or one LikePattern declines, is left to JetLike
        // at run time.
        if (p.Kind == NK::Literal && p.Type == Ty::Text) {
            if (auto like = LikePattern(p.Value))
                return "(" + x + (n.Negated ? " NOT" : "") + " LIKE " + QuoteText(*like) +
                       " ESCAPE '\\')";
        }
        const std::string call = "JetLike(" + x + ", " + pattern + ")";
        return n.Negated ? "(NOT " + call + ")" : call;
    }

    std::string Args(const Node& n, size_t from = 0) {
        std::string out;
        // Arguments are written as values, so a condition inside a call counts as Jet's -1.
        // Sum([x] = 1) therefore gives a negative count.
        for (size_t i = from; i < n.Kids.size(); ++i)
            out += (i > from ? ", " : "") + EmitNode(*n.Kids[i], Emit::Value);
        return out;
    }

    std::string EmitCall(const Node& n) {
        const FnSpec* f = FindFunction(n.Text);
        if (!f) {
            // A SQLite function, named as written (a bare word, so nothing to quote).
            std::string out = n.Text + "(" + (n.Distinct ? "DISTINCT " : "") + Args(n) + ")";
            return out + n.Suffix;
        }
        switch (f->Form) {
            case FnForm::Now:
                // Reads the clock in local time, since SQLite's 'now' is UTC. The fixed part lies
                // in the format itself: Date has a midnight time, and Time has the day 1899-12-30.
                return "strftime('" + std::string(f->Target) + "', 'now', 'localtime')";
            case FnForm::DatePart: {
                const Node& a = *n.Kids[0];
                const Ty t = TypeOf(a);
                // Fields and known dates hold ISO text that strftime can read directly. The cast
                // removes the leading zero, so Month gives 3 and not '03'. Other values go to the
                // fallback function.
                if (t == Ty::Date || a.Kind == NK::Column || a.Kind == NK::Implicit)
                    return "CAST(strftime('" + std::string(f->Target) + "', " +
                           EmitNode(a, Emit::Value) + ") AS INTEGER)";
                return std::string(f->Fallback) + "(" + EmitNode(a, Emit::Value) + ")";
            }
            case FnForm::Left:
                return "substr(" + EmitNode(*n.Kids[0], Emit::Value) + ", 1, " +
                       EmitNode(*n.Kids[1], Emit::Value) + ")";
            // Jet and SQLite both count characters from 1, and without a length both read to the
            // end, so the arguments fit as they are.
            case FnForm::Mid:
                return "substr(" + Args(n) + ")";
            case FnForm::IIf:
                // CASE evaluates only the chosen branch. A Null condition counts as not true and
                // gives the third argument.
                return "CASE WHEN " + EmitNode(*n.Kids[0], Emit::Cond) + " THEN " +
                       EmitNode(*n.Kids[1], Emit::Value) + " ELSE " +
                       EmitNode(*n.Kids[2], Emit::Value) + " END";
            case FnForm::Nz:
                // With a single argument Null becomes an empty text.
                return "coalesce(" + EmitNode(*n.Kids[0], Emit::Value) + ", " +
                       (n.Kids.size() > 1 ? EmitNode(*n.Kids[1], Emit::Value) : std::string("''")) +
                       ")";
            case FnForm::IsNull:
                return "(" + EmitNode(*n.Kids[0], Emit::Value) + " IS NULL)";
            case FnForm::Plain:
                break;
        }
        // Plain functions arrive here. A DISTINCT and a window clause are kept, which the
        // aggregates of the table can carry.
        return std::string(f->Target) + "(" + (n.Distinct ? "DISTINCT " : "") + Args(n) + ")" +
               n.Suffix;
    }

    std::string Expr(Emit ctx) {
        NodePtr n = ParseExpr();
        return EmitNode(*n, ctx);
    }

    // ---- statements -----------------------------------------------------------
    static std::string RawToken(const Token& t) {
        switch (t.Kind) {
            case Tok::Date:
                return QuoteText(t.Value);
            case Tok::Word:
                if (IEq(t.Value, "TRUE")) return "-1";
                if (IEq(t.Value, "FALSE")) return "0";
                return std::string(t.Raw);
            default:
                return std::string(t.Raw);
        }
    }

    // A name where SQL wants one: a word that is no keyword, [name] or "name".
    bool AtName() const {
        const Token& t = Cur();
        return t.Kind == Tok::Bracket || t.Kind == Tok::DQuote ||
               (t.Kind == Tok::Word && !IsSqlKeyword(t.Value));
    }

    // Returns the name without its quotes or brackets. Callers must pass it through QuoteName
    // before it goes into SQL.
    std::string TakeName() {
        Check();
        if (!AtName()) Fail(kMissingOperator);
        std::string v = Cur().Value;
        Advance();
        return v;
    }

    // [AS] alias, when one follows.
    std::optional<std::string> Alias() {
        if (AcceptWord("AS")) {
            Check();
            if (Cur().Kind == Tok::String) {
                std::string v = Cur().Value;
                Advance();
                return v;
            }
            return TakeName();
        }
        // Without AS only a word that is no keyword can be an alias. In FROM t WHERE ... the WHERE
        // is therefore left for the clause that follows.
        if (AtName()) return TakeName();
        return std::nullopt;
    }

    void ParseParameters() {
        errorNumber_ = kParameterError;
        Advance();
        do {
            // The order of these names fixes the numbers ParseName gives them, and it is also the
            // order in which they are handed to the caller.
            params_.push_back(TakeName());
            bool typed = false;
            // The type may have several words and is read only to be skipped, as is a size like
            // (50). At least one word must be there.
            while (Cur().Kind == Tok::Word && !IsSqlKeyword(Cur().Value)) {
                Advance();
                typed = true;
            }
            if (!typed) Fail("Syntax error in PARAMETER clause");
            if (AcceptOp("(")) {
                if (Cur().Kind != Tok::Number) Fail(kMissingOperator);
                Advance();
                ExpectOp(")");
            }
        } while (AcceptOp(","));
        if (!AcceptOp(";")) Fail("Syntax error in PARAMETER clause");
        // Puts the general number back, so that an unknown word after the declarations is reported
        // as an invalid statement and not as a fault in them.
        errorNumber_ = kInvalidStatement;
    }

    // term [ASC|DESC] [NULLS FIRST|LAST], ...
    std::string OrderTerms() {
        errorNumber_ = kOrderByError;
        std::string terms;
        bool first = true;
        do {
            // Terms are written as values, so a condition used as a sort key has True as -1 and
            // sorts it before False.
            terms += (first ? "" : ", ") + Expr(Emit::Value);
            first = false;
            if (AcceptWord("ASC"))
                terms += " ASC";
            else if (AcceptWord("DESC"))
                terms += " DESC";
            if (AcceptWord("NULLS")) {
                if (AcceptWord("FIRST"))
                    terms += " NULLS FIRST";
                else if (AcceptWord("LAST"))
                    terms += " NULLS LAST";
                else
                    Fail(kMissingOperator);
            }
        } while (AcceptOp(","));
        return terms;
    }

    // Reads the cores first and then ORDER BY and LIMIT, which apply to the combined result. It
    // leaves the error number at the last clause it read, so callers that go on parsing restore
    // their own.
    std::string ParseSelect(bool topLevel) {
        DepthGuard g(*this);
        std::vector<Core> cores;
        std::vector<std::string> ops;
        cores.push_back(ParseCore(topLevel));
        for (;;) {
            std::string op;
            if (AcceptWord("UNION"))
                op = AcceptWord("ALL") ? "UNION ALL" : "UNION";
            else if (AcceptWord("INTERSECT"))
                op = "INTERSECT";
            else if (AcceptWord("EXCEPT"))
                op = "EXCEPT";
            else
                break;
            ops.push_back(op);
            cores.push_back(ParseCore(false));
        }
        std::string tail;
        if (AcceptWord("ORDER")) {
            errorNumber_ = kOrderByError;
            ExpectWord("BY");
            tail += " ORDER BY " + OrderTerms();
        }
        std::string limit;
        if (AcceptWord("LIMIT")) {
            errorNumber_ = kSelectError;
            limit = " LIMIT " + Expr(Emit::Value);
            if (AcceptWord("OFFSET"))
                limit += " OFFSET " + Expr(Emit::Value);
            else if (AcceptOp(","))
                limit += ", " + Expr(Emit::Value);
        }
        // Jet's WITH OWNERACCESS OPTION is checked for its form and dropped, as it adds nothing to
        // the SQL.
        if (AcceptWord("WITH")) {
            errorNumber_ = kSelectError;
            ExpectWord("OWNERACCESS");
            ExpectWord("OPTION");
        }
        // A percentage becomes a count by whole-number division rounded up. For 25 rows and TOP 10
        // PERCENT this is (250 + 99) / 100, which is 3. The rows are counted by running the core's
        // FROM to HAVING part again in a subquery.
        auto topLimit = [](const Core& c) {
            if (!c.Percent) return c.Top;
            return "(SELECT (count(*) * " + c.Top + " + 99) / 100 FROM (SELECT 1" + c.Body + "))";
        };
        std::string out;
        if (cores.size() == 1) {
            out = cores[0].Text + tail;
            // The limit goes behind the ORDER BY, so the rows kept are the first ones in sorted
            // order.
            if (!cores[0].Top.empty()) {
                if (!limit.empty()) Fail("TOP and LIMIT cannot be used together");
                limit = " LIMIT " + topLimit(cores[0]);
            }
            return out + limit;
        }
        for (size_t i = 0; i < cores.size(); ++i) {
            if (i) out += " " + ops[i - 1] + " ";
            // SQLite takes a LIMIT only at the end of a whole compound. A core with its own TOP is
            // therefore wrapped in a subquery, where the limit affects that core alone.
            if (cores[i].Top.empty())
                out += cores[i].Text;
            else
                out += "SELECT * FROM (" + cores[i].Text + " LIMIT " + topLimit(cores[i]) + ")";
        }
        return out + tail + limit;
    }

    Core ParseCore(bool topLevel) {
        Core core;
        errorNumber_ = kSelectError;
        // SQLite takes no bracketed SELECT as part of a compound, so it is rewritten as a select
        // from a subquery.
        if (AcceptOp("(")) {  // Jet allows (SELECT ...) UNION (SELECT ...)
            if (!StartsSelect() && !IsOp(Cur(), "(")) Fail(kMissingOperator);
            core.Text = "SELECT * FROM (" + ParseSelect(false) + ")";
            ExpectOp(")");
            return core;
        }
        ExpectWord("SELECT");
        std::string out = "SELECT";
        if (AcceptWord("ALL"))
            out += " ALL";
        else if (AcceptWord("DISTINCT"))
            out += " DISTINCT";
        else
            AcceptWord("DISTINCTROW");  // rows of the tables are distinct already
        if (AcceptWord("TOP")) {
            Check();
            // The count is pasted into a LIMIT, so only digits are let through: 2.5 is refused,
            // and so is an expression.
            if (Cur().Kind != Tok::Number ||
                Cur().Value.find_first_not_of("0123456789") != std::string::npos)
                Fail("Invalid TOP argument");
            core.Top = Cur().Value;
            Advance();
            core.Percent = AcceptWord("PERCENT");
        }
        bool first = true;
        do {
            out += first ? " " : ", ";
            first = false;
            // The continue jumps to the loop's condition, which looks for the next comma. A
            // qualified star such as t.* takes the other path and is read by ParseName.
            if (AcceptOp("*")) {
                out += "*";
                continue;
            }
            out += Expr(Emit::Value);
            if (auto alias = Alias()) out += " AS " + QuoteName(*alias);
        } while (AcceptOp(","));
        if (IsWord(Cur(), "INTO")) {
            // INTO belongs only to the first core of the statement itself. Subqueries, later parts
            // of a UNION and the SELECT of an INSERT pass false.
            if (!topLevel || !statement_ || statement_->StatementKind != Statement::Kind::Select)
                Fail(kMissingOperator);
            Advance();
            statement_->StatementKind = Statement::Kind::SelectInto;
            // Taken before the word INTO, so that cutting between the two positions removes the
            // whole clause.
            targetBegin_ = out.size();
            out += " INTO ";
            Check();
            if (!AtName()) Fail(kMissingOperator);
            statement_->Target = Cur().Value;
            out += std::string(Cur().Raw);
            Advance();
            if (AcceptWord("IN")) {
                Check();
                if (Cur().Kind != Tok::String && Cur().Kind != Tok::DQuote) Fail(kMissingOperator);
                statement_->ExternalFile = Cur().Value;
                out += " IN " + std::string(Cur().Raw);
                Advance();
                if (Cur().Kind == Tok::Bracket || Cur().Kind == Tok::String) {  // connect string
                    out += " " + std::string(Cur().Raw);
                    Advance();
                }
            }
            targetEnd_ = out.size();
        }
        // Set after INTO, so the part counted for TOP n PERCENT does not contain the target.
        const size_t bodyBegin = out.size();
        if (AcceptWord("FROM")) {
            errorNumber_ = kFromError;
            // Each FROM starts the list afresh, even in a subquery. UPDATE and DELETE therefore
            // take a copy of their own tables before they parse anything that may hold one.
            tables_.clear();
            out += " FROM " + ParseFromList();
        }
        if (AcceptWord("WHERE")) {
            errorNumber_ = kWhereError;
            out += " WHERE " + Expr(Emit::Cond);
        }
        if (AcceptWord("GROUP")) {
            errorNumber_ = kGroupByError;
            ExpectWord("BY");
            out += " GROUP BY ";
            bool firstItem = true;
            do {
                out += (firstItem ? "" : ", ") + Expr(Emit::Value);
                firstItem = false;
            } while (AcceptOp(","));
        }
        if (AcceptWord("HAVING")) {
            errorNumber_ = kHavingError;
            out += " HAVING " + Expr(Emit::Cond);
        }
        // The body has to be copied before the text is moved away in the next line.
        core.Body = out.substr(bodyBegin);
        core.Text = std::move(out);
        return core;
    }

    std::string ParseFromList() {
        std::string out = ParseTableRef();
        while (AcceptOp(",")) out += ", " + ParseTableRef();
        return out;
    }

    std::string ParseTableRef() {
        DepthGuard g(*this);
        std::string out = ParseTablePrimary();
        for (;;) {
            std::string join;
            const size_t save = pos_;
            if (AcceptWord("NATURAL")) join = "NATURAL ";
            if (AcceptWord("INNER"))
                join += "INNER ";
            else if (AcceptWord("CROSS"))
                join += "CROSS ";
            else if (AcceptWord("LEFT"))
                join += AcceptWord("OUTER") ? "LEFT OUTER " : "LEFT ";
            else if (AcceptWord("RIGHT"))
                join += AcceptWord("OUTER") ? "RIGHT OUTER " : "RIGHT ";
            else if (AcceptWord("FULL"))
                join += AcceptWord("OUTER") ? "FULL OUTER " : "FULL ";
            // A join word without JOIN after it is an error. With no join word at all, the table
            // reference simply ends here.
            if (!AcceptWord("JOIN")) {
                if (!join.empty()) {
                    errorNumber_ = kJoinError;
                    Fail(kMissingOperator);
                }
                pos_ = save;
                break;
            }
            // The join's number covers its table and its condition, and the number of the
            // enclosing clause comes back afterwards. A fault later in the FROM list is then
            // reported as one of FROM.
            const int saved = errorNumber_;
            errorNumber_ = kJoinError;
            out += " " + join + "JOIN " + ParseTablePrimary();
            if (AcceptWord("ON")) {
                out += " ON " + Expr(Emit::Cond);
            } else if (AcceptWord("USING")) {
                ExpectOp("(");
                out += " USING (";
                bool first = true;
                do {
                    out += (first ? "" : ", ") + QuoteName(TakeName());
                    first = false;
                } while (AcceptOp(","));
                ExpectOp(")");
                out += ")";
            }
            errorNumber_ = saved;
        }
        return out;
    }

    std::string ParseTablePrimary() {
        DepthGuard g(*this);
        Check();
        if (AcceptOp("(")) {
            if (StartsSelect()) {
                std::string out = "(" + ParseSelect(false) + ")";
                ExpectOp(")");
                auto alias = Alias();
                // A subquery is recorded as well, so that its alias is found, but marked as no
                // table because its rows cannot be updated or deleted.
                tables_.push_back({std::string(), alias.value_or(std::string()), false});
                if (alias) out += " AS " + QuoteName(*alias);
                return out;
            }
            // Jet writes chains of joins with nested brackets, and these are kept. The tables
            // inside add themselves to the list.
            std::string out = "(" + ParseTableRef() + ")";
            ExpectOp(")");
            return out;
        }
        TableRef ref;
        std::string out;
        ref.Name = TakeName();
        out = QuoteName(ref.Name);
        if (AcceptOp(".")) {  // schema.table
            ref.Name = TakeName();
            out += "." + QuoteName(ref.Name);
        }
        if (IsOp(Cur(), "(")) Fail(kMissingOperator);
        if (AcceptWord("IN")) {  // Jet's table in another file: left for the engine
            Check();
            if (Cur().Kind != Tok::String && Cur().Kind != Tok::DQuote) Fail(kMissingOperator);
            out += " IN " + std::string(Cur().Raw);
            Advance();
        }
        if (auto alias = Alias()) {
            ref.Alias = *alias;
            out += " AS " + QuoteName(*alias);
        }
        // Tables are added in the order they are written, so the first entry is the default target
        // of UPDATE and DELETE.
        tables_.push_back(ref);
        return out;
    }

    std::string ParseInsert() {
        errorNumber_ = kInsertError;
        std::string out;
        if (AcceptWord("REPLACE")) {
            out = "REPLACE";
        } else {
            Advance();
            out = "INSERT";
            if (AcceptWord("OR")) {
                Check();
                if (Cur().Kind != Tok::Word) Fail(kMissingOperator);
                out += " OR " + Cur().Value;
                Advance();
            }
        }
        ExpectWord("INTO");
        out += " INTO ";
        // Taken after INTO and its space, unlike in a SELECT ... INTO, because an INSERT still
        // needs a name at this place.
        targetBegin_ = out.size();
        std::string name = TakeName();
        out += QuoteName(name);
        if (AcceptOp(".")) {
            name = TakeName();
            out += "." + QuoteName(name);
        }
        statement_->Target = name;
        targetEnd_ = out.size();
        if (AcceptWord("IN")) {
            Check();
            if (Cur().Kind != Tok::String && Cur().Kind != Tok::DQuote) Fail(kMissingOperator);
            statement_->ExternalFile = Cur().Value;
            out += " IN " + std::string(Cur().Raw);
            Advance();
        }
        // Marks the end of an IN "file" part. Without one it equals the end of the target.
        externalEnd_ = out.size();
        // A bracket here opens either a column list or a bracketed query, and the token behind it
        // decides.
        if (IsOp(Cur(), "(") && !IsWord(Ahead(1), "SELECT")) {
            Advance();
            out += " (";
            bool first = true;
            do {
                std::string col = TakeName();
                // Only the last part is kept, as SQLite takes bare names in the column list.
                if (AcceptOp(".")) col = TakeName();  // Jet allows t.col here
                out += (first ? "" : ", ") + QuoteName(col);
                first = false;
            } while (AcceptOp(","));
            ExpectOp(")");
            out += ")";
        }
        if (AcceptWord("VALUES")) {
            out += " VALUES ";
            bool firstRow = true;
            do {
                ExpectOp("(");
                out += (firstRow ? "(" : ", (");
                firstRow = false;
                bool first = true;
                do {
                    out += (first ? "" : ", ") + Expr(Emit::Value);
                    first = false;
                } while (AcceptOp(","));
                ExpectOp(")");
                out += ")";
            } while (AcceptOp(","));
        } else if (AcceptWord("DEFAULT")) {
            ExpectWord("VALUES");
            out += " DEFAULT VALUES";
        } else if (StartsSelect() || IsOp(Cur(), "(")) {
            // ParseSelect moves the error number through its own clauses, so the INSERT's number
            // is put back for what follows.
            const int saved = errorNumber_;
            out += " " + ParseSelect(false);
            errorNumber_ = saved;
        } else {
            Fail(kMissingOperator);
        }
        out += RawTail();
        return out;
    }

    // SQLite clauses after a statement's body (ON CONFLICT, RETURNING), as written.
    std::string RawTail() {
        std::string out;
        // Only ON and RETURNING start such a tail. Anything else is left for StatementText, which
        // reports it as extra text after the statement.
        if (!IsWord(Cur(), "ON") && !IsWord(Cur(), "RETURNING")) return out;
        while (Cur().Kind != Tok::End && !IsOp(Cur(), ";")) {
            Check();
            out += " " + RawToken(Cur());
            Advance();
        }
        return out;
    }

    // Target holds the column alone or a table and a column. Value is already SQLite text.
    struct Assignment {
        std::vector<std::string> Target;
        std::string Value;
    };

    // The alias and the plain name both match, and the first table that fits wins. The result
    // points into tables_ and is valid only until that list changes.
    const TableRef* FindTable(const std::string& qualifier) const {
        auto t = std::find_if(tables_.begin(), tables_.end(), [&](const TableRef& r) {
            return IEq(r.Alias, qualifier) || (r.IsTable && IEq(r.Name, qualifier));
        });
        return t == tables_.end() ? nullptr : &*t;
    }

    std::string ParseUpdate() {
        errorNumber_ = kUpdateError;
        Advance();
        std::string head = "UPDATE";
        if (AcceptWord("OR")) {
            Check();
            if (Cur().Kind != Tok::Word) Fail(kMissingOperator);
            head += " OR " + Cur().Value;
            Advance();
        }
        AcceptWord("DISTINCTROW");
        tables_.clear();
        const std::string from = ParseTableRef();
        errorNumber_ = kUpdateError;
        // A subquery in a new value or in the WHERE clause clears and refills tables_, so the
        // UPDATE's own tables are saved here and put back before FindTable is used.
        std::vector<TableRef> tables = tables_;
        ExpectWord("SET");
        std::vector<Assignment> sets;
        do {
            Assignment a;
            a.Target.push_back(TakeName());
            while (AcceptOp(".") || AcceptOp("!")) a.Target.push_back(TakeName());
            if (a.Target.size() > 2) Fail(kMissingOperator);
            ExpectOp("=");
            a.Value = Expr(Emit::Value);
            sets.push_back(std::move(a));
        } while (AcceptOp(","));
        std::string extraFrom;
        if (AcceptWord("FROM")) {
            errorNumber_ = kFromError;
            tables_.clear();
            extraFrom = ParseFromList();
            errorNumber_ = kUpdateError;
        }
        std::string where;
        if (AcceptWord("WHERE")) {
            errorNumber_ = kWhereError;
            where = Expr(Emit::Cond);
        }
        tables_ = tables;
        // A single plain table can be updated directly. A join, or a subquery in the table's
        // place, needs the form built at the end.
        const bool joined = tables.size() != 1 || !tables[0].IsTable;
        // The table whose fields are set.
        const TableRef* target = nullptr;
        for (const auto& a : sets) {
            if (a.Target.size() < 2) continue;
            const TableRef* t = FindTable(a.Target[0]);
            // All qualified columns must lead to the same entry of the list, so a table joined to
            // itself under two aliases counts as two. A subquery cannot be the target.
            if (!t || !t->IsTable || (target && t != target)) {
                errorNumber_ = kUpdateError;
                Fail("An UPDATE statement can set the fields of one table only");
            }
            target = t;
        }
        // With no qualifier at all, the first table is the one that is changed.
        if (!target) {
            if (!tables.front().IsTable) Fail(kMissingOperator);
            target = &tables.front();
        }
        if (!joined) {
            std::string out = head + " " + from + " SET ";
            // Only the column name is written, since SQLite accepts no qualifier in SET.
            for (size_t i = 0; i < sets.size(); ++i)
                out += (i ? ", " : "") + QuoteName(sets[i].Target.back()) + " = " + sets[i].Value;
            if (!extraFrom.empty()) out += " FROM " + extraFrom;
            if (!where.empty()) out += " WHERE " + where;
            return out;
        }
        if (!extraFrom.empty()) Fail("An UPDATE with a join cannot have a FROM clause");
        // Jet's UPDATE over a join: the new values are computed over the join and
        // applied to the target's rows by rowid.
        const std::string name = QuoteName(target->Name);
        // Inside the subquery the target goes by its alias, if it has one, while the outer UPDATE
        // uses its plain name.
        const std::string inner = target->Alias.empty() ? name : QuoteName(target->Alias);
        std::string out = head + " " + name + " SET ";
        // For a joined with b and SET a.x = b.y the subquery yields a's rowid and b.y as
        // [__su_v1]. The outer part then sets [x] = [__su_j].[__su_v1].
        std::string select = "SELECT " + inner + ".rowid AS [__su_rid]";
        for (size_t i = 0; i < sets.size(); ++i) {
            const std::string v = "[__su_v" + std::to_string(i + 1) + "]";
            out += (i ? ", " : "") + QuoteName(sets[i].Target.back()) + " = [__su_j]." + v;
            select += ", " + sets[i].Value + " AS " + v;
        }
        select += " FROM " + from;
        if (!where.empty()) select += " WHERE " + where;
        // The rowid ties each computed row back to its target. If the join gives several rows for
        // one target row, SQLite applies just one of them.
        out += " FROM (" + select + ") AS [__su_j] WHERE " + name + ".rowid = [__su_j].[__su_rid]";
        return out;
    }

    std::string ParseDelete() {
        errorNumber_ = kDeleteError;
        Advance();
        AcceptWord("DISTINCTROW");
        std::string qualifier;
        bool multiple = false;
        // Reads what Jet allows between DELETE and FROM: a star, a table, t.* or t.field. Only the
        // table name matters, because whole rows are deleted.
        while (!IsWord(Cur(), "FROM")) {
            Check();
            if (Cur().Kind == Tok::End) Fail(kMissingOperator);
            if (AcceptOp("*")) {
            } else {
                std::string q = TakeName();
                if (AcceptOp(".") || AcceptOp("!")) {
                    if (!AcceptOp("*")) TakeName();
                }
                // Names are compared without regard to case, so a.*, A.id still means one table.
                if (!qualifier.empty() && !IEq(q, qualifier)) multiple = true;
                qualifier = q;
            }
            if (!AcceptOp(",")) break;
        }
        ExpectWord("FROM");
        if (multiple) Fail("A DELETE statement can delete from one table only");
        tables_.clear();
        errorNumber_ = kFromError;
        const std::string from = ParseFromList();
        std::vector<TableRef> tables = tables_;
        errorNumber_ = kDeleteError;
        std::string where;
        if (AcceptWord("WHERE")) {
            errorNumber_ = kWhereError;
            where = Expr(Emit::Cond);
        }
        // The WHERE clause may have held a subquery, which would have replaced the list that
        // FindTable searches.
        tables_ = tables;
        const TableRef* target = qualifier.empty() ? &tables.front() : FindTable(qualifier);
        errorNumber_ = kDeleteError;
        if (!target || !target->IsTable) Fail("Could not delete from specified tables");
        if (tables.size() == 1) {
            std::string out = "DELETE FROM " + from;
            if (!where.empty()) out += " WHERE " + where;
            return out;
        }
        const std::string inner =
            target->Alias.empty() ? QuoteName(target->Name) : QuoteName(target->Alias);
        // SQLite cannot delete from a join, so the join only selects the rowids: DELETE FROM [a]
        // WHERE rowid IN (SELECT [a].rowid FROM ...). A row that matches several times is simply
        // named more than once.
        std::string out = "DELETE FROM " + QuoteName(target->Name) + " WHERE rowid IN (SELECT " +
                          inner + ".rowid FROM " + from;
        if (!where.empty()) out += " WHERE " + where;
        return out + ")";
    }

    // CREATE, DROP, ALTER and the rest: SQLite's own statements with Jet's
    // literals (#dates#, True/False) rewritten. A view's SELECT is translated.
    std::string ParseOther() {
        errorNumber_ = kInvalidStatement;
        std::string out;
        const bool create = IsWord(Cur(), "CREATE");
        bool trigger = false;
        while (Cur().Kind != Tok::End) {
            Check();
            const Token& t = Cur();
            // A trigger body contains semicolons of its own, so once TRIGGER has been seen the
            // text is copied to its end. Other statements stop at the first one.
            if (IsOp(t, ";") && !trigger) break;
            if (create && IsWord(t, "TRIGGER")) trigger = true;
            // The select of a view is translated in full, and copying goes on with whatever
            // follows it. A trigger's statements are not translated beyond their literals.
            if (create && !trigger && IsWord(t, "AS") && StartsViewSelect()) {
                Advance();
                out += " AS " + ParseSelect(false);
                continue;
            }
            if (IsWord(t, "DISTINCTROW")) {
                Advance();
                continue;
            }
            out += (out.empty() ? "" : " ") + RawToken(t);
            Advance();
        }
        return out;
    }

    bool StartsViewSelect() const {
        // Looks back for VIEW, so that CREATE TABLE ... AS SELECT and an AS elsewhere are copied
        // as they stand.
        for (size_t i = 0; i < pos_; ++i)
            if (IsWord(toks_[i], "VIEW")) return IsWord(Ahead(1), "SELECT");
        return false;
    }

    // Filled once by the constructor and not changed afterwards, so a reference taken from Cur
    // stays valid after Advance.
    std::vector<Token> toks_;
    size_t pos_ = 0;
    Mode mode_;
    int errorNumber_;
    int depth_ = 0;
    std::string column_;   // field rule: the quoted column
    std::string ownName_;  // field rule: its plain name
    std::string prefix_;   // table rule: the column prefix
    std::vector<std::string> params_;
    // The tables of the FROM clause read last, not of the whole statement.
    std::vector<TableRef> tables_;
    // Null outside StatementText, and ParseCore then refuses an INTO.
    Statement* statement_ = nullptr;
    // Positions in the text being built, not in the source. externalEnd_ is set only by an INSERT.
    size_t targetBegin_ = 0;
    size_t targetEnd_ = 0;
    size_t externalEnd_ = 0;
};

}  // namespace

// Each call builds a translator of its own, so nothing carries over between calls. A syntax fault
// reaches the caller as an exception.
std::string TranslateExpression(std::string_view text, Mode mode, const std::string& column) {
    Translator t(text, mode);
    return t.Expression(column);
}

Statement TranslateStatementText(std::string_view text) {
    Translator t(text, Mode::Sql);
    return t.StatementText();
}

// Uses the SQL mode, so field names may be qualified and keywords end a term, as they do in an
// ORDER BY.
std::string TranslateSortText(std::string_view text) {
    Translator t(text, Mode::Sql);
    return t.Sort();
}

// A number without an entry gets the general sentence, so the result is not empty for any input.
std::string StatementErrorText(int number) {
    switch (number) {
        case 3129:
            return "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or "
                   "'UPDATE'.";
        case 3130:
            return "Syntax error in DELETE statement.";
        case 3131:
            return "Syntax error in FROM clause.";
        case 3132:
            return "Syntax error in GROUP BY clause.";
        case 3133:
            return "Syntax error in HAVING clause.";
        case 3134:
            return "Syntax error in INSERT INTO statement.";
        case 3135:
            return "Syntax error in JOIN operation.";
        case 3136:
            return "The LEVEL clause includes a reserved word or argument that is misspelled or "
                   "missing, or the punctuation is incorrect.";
        case 3137:
            return "Missing semicolon (;) at end of SQL statement.";
        case 3138:
            return "Syntax error in ORDER BY clause.";
        case 3139:
            return "Syntax error in PARAMETER clause.";
        case 3140:
            return "Syntax error in PROCEDURE clause.";
        case 3141:
            return "The SELECT statement includes a reserved word or an argument name that is "
                   "misspelled or missing, or the punctuation is incorrect.";
        case 3142:
            return "Characters found after end of SQL statement.";
        case 3143:
            return "Syntax error in TRANSFORM statement.";
        case 3144:
            return "Syntax error in UPDATE statement.";
        case 3145:
            return "Syntax error in WHERE clause.";
        default:
            return "Syntax error in SQL statement.";
    }
}

}  // namespace su::db::jet::detail
