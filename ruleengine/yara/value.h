// A value of a condition, as the reference evaluates conditions: it may be undefined
// (a read beyond the data, a missing match, a division by zero, a member of a file
// that is not a PE image).
#pragma once

#include <cstdint>
#include <string>

namespace quillvarden::yara {

struct Value {
    enum class Type { Undefined, Int, Float, Text };
    Type type = Type::Undefined;
    std::int64_t i = 0;
    double f = 0;
    std::string s;

    static Value undefined() { return {}; }
    static Value integer(std::int64_t v) {
        Value x;
        x.type = Type::Int;
        x.i = v;
        return x;
    }
    static Value boolean(bool v) { return integer(v ? 1 : 0); }
    static Value real(double v) {
        Value x;
        x.type = Type::Float;
        x.f = v;
        return x;
    }
    static Value text(std::string v) {
        Value x;
        x.type = Type::Text;
        x.s = std::move(v);
        return x;
    }
    bool defined() const { return type != Type::Undefined; }
    // In a boolean context: undefined is false.
    bool truthy() const {
        switch (type) {
            case Type::Int: return i != 0;
            case Type::Float: return f != 0;
            case Type::Text: return !s.empty();
            default: return false;
        }
    }
};

}  // namespace quillvarden::yara
