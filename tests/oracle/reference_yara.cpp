/*
 * Wraps the reference YARA library so its verdicts can be compared. Each instance initialises the
 * library and owns one compiler, with five external string variables defined as empty. Texts go
 * through add, one namespace each; finish then turns the compiler into rules, and only after that
 * can scan or loaded be called. Both of those report the (namespace, identifier) pairs of rules
 * that are not private. The destructor frees the rules and the compiler and balances its
 * initialisation.
 */
#include "tests/oracle/reference_yara.h"

#include <yara.h>

#include <stdexcept>

namespace quillvarden::test {
namespace {

// Defined at compile time so that rules naming these variables compile; scan sets only the first
// three again, so filetype and owner stay empty.
const char* const kExternals[] = {"filename", "filepath", "extension", "filetype", "owner"};

YR_COMPILER* newCompiler() {
    YR_COMPILER* compiler = nullptr;
    if (yr_compiler_create(&compiler) != ERROR_SUCCESS) throw std::runtime_error("yr_compiler_create");
    for (const char* name : kExternals) yr_compiler_define_string_variable(compiler, name, "");
    return compiler;
}

// Compiler errors and warnings are dropped; add reports only success or failure.
void ignoreMessages(int, const char*, int, const YR_RULE*, const char*, void*) {}

// Records each matching non-private rule in the set passed as user data, and continues so that
// every rule is reported.
int collect(YR_SCAN_CONTEXT*, int message, void* data, void* user) {
    if (message == CALLBACK_MSG_RULE_MATCHING) {
        const auto* rule = static_cast<const YR_RULE*>(data);
        if (!(rule->flags & RULE_FLAGS_PRIVATE)) {
            static_cast<std::set<std::pair<std::string, std::string>>*>(user)->insert(
                {rule->ns->name, rule->identifier});
        }
    }
    return CALLBACK_CONTINUE;
}

YR_COMPILER* asCompiler(void* p) { return static_cast<YR_COMPILER*>(p); }
YR_RULES* asRules(void* p) { return static_cast<YR_RULES*>(p); }

}  // namespace

ReferenceYara::ReferenceYara() {
    // The library counts its users; one that never leaves keeps it initialised, so
    // that a fuzzer making one instance per input does not pay for set-up each time.
    static const int keepLoaded = yr_initialize();
    (void)keepLoaded;
    // Each instance's own count, which the destructor's yr_finalize gives back.
    yr_initialize();
    compiler_ = newCompiler();
    yr_compiler_set_callback(asCompiler(compiler_), ignoreMessages, nullptr);
}

ReferenceYara::~ReferenceYara() {
    if (rules_) yr_rules_destroy(asRules(rules_));
    if (compiler_) yr_compiler_destroy(asCompiler(compiler_));
    yr_finalize();
}

bool ReferenceYara::add(const std::string& text, const std::string& ns) {
    // A refused text leaves the compiler unusable. The first text needs no trial: a
    // refused one costs a fresh compiler, and a fuzzer compiling one text per input
    // builds one compiler instead of two.
    if (!anyAdded_) {
        if (yr_compiler_add_string(asCompiler(compiler_), text.c_str(), ns.c_str()) == 0) {
            anyAdded_ = true;
            return true;
        }
        yr_compiler_destroy(asCompiler(compiler_));
        compiler_ = newCompiler();
        yr_compiler_set_callback(asCompiler(compiler_), ignoreMessages, nullptr);
        return false;
    }
    // The text goes first to a throwaway compiler, so a refused text cannot spoil the one already
    // holding earlier rules.
    YR_COMPILER* trial = newCompiler();
    yr_compiler_set_callback(trial, ignoreMessages, nullptr);
    const int errors = yr_compiler_add_string(trial, text.c_str(), ns.c_str());
    yr_compiler_destroy(trial);
    if (errors != 0) return false;
    return yr_compiler_add_string(asCompiler(compiler_), text.c_str(), ns.c_str()) == 0;
}

void ReferenceYara::finish() {
    YR_RULES* rules = nullptr;
    // Failure throws, leaving rules_ unset.
    if (yr_compiler_get_rules(asCompiler(compiler_), &rules) != ERROR_SUCCESS) throw std::runtime_error("yr_compiler_get_rules");
    rules_ = rules;
}

// Lists every non-private compiled rule, whether it matches or not.
std::set<std::pair<std::string, std::string>> ReferenceYara::loaded() const {
    std::set<std::pair<std::string, std::string>> out;
    const YR_RULE* rule;
    yr_rules_foreach(asRules(rules_), rule) {
        if (!(rule->flags & RULE_FLAGS_PRIVATE)) out.insert({rule->ns->name, rule->identifier});
    }
    return out;
}

// The three externals are set on the compiled rules before each scan, so each scan sees its own
// file names.
std::set<std::pair<std::string, std::string>> ReferenceYara::scan(const std::uint8_t* data, std::size_t size,
                                                                  const ScanExternals& externals) const {
    YR_RULES* rules = asRules(rules_);
    yr_rules_define_string_variable(rules, "filename", externals.filename.c_str());
    yr_rules_define_string_variable(rules, "filepath", externals.filepath.c_str());
    yr_rules_define_string_variable(rules, "extension", externals.extension.c_str());
    std::set<std::pair<std::string, std::string>> out;
    yr_rules_scan_mem(rules, data, size, 0, collect, &out, 0);
    return out;
}

}  // namespace quillvarden::test
