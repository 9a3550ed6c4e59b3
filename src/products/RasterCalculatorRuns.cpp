/*
 * Turns the parser's compiled bytecode into a list of operations and runs them over arrays of
 * cells, a chunk of 256 cells at a time. Compile walks the tokens once and refuses any it has no
 * loop for. It also checks that the stack never underflows and ends with exactly one value, and it
 * records the deepest level, which sizes one stack buffer of depth × 256 doubles. Run hands the
 * operations, buffer and depth to RunChunks. RunChunks replays the tokens on each chunk, keeping
 * for each level a pointer into either a variable's own array or that level's stretch of the
 * buffer. Compile must succeed before Run is called.
 */
#include "products/RasterCalculatorRuns.h"

#include <muParserBytecode.h>

#include <algorithm>
#include <cmath>

#include "platform/tools/VectorVersions.h"

namespace calc {

namespace {

// Cells a token is applied to at once: every stack level's chunk stays in the first-level cache.
constexpr int kChunk = 256;

}  // namespace

// Clears the program first, so any false answer leaves it empty and Ready() false. Depth counts
// the values on the stack after each token: values and variables push one, binary operators pop
// two and push one, and a function of k arguments pops k and pushes one. For a + b the tokens VAR,
// VAR, ADD give depths 1, 2, 1, so the deepest level is 2 and the stack holds 2 × 256 doubles.
bool RunProgram::Compile(const mu::ParserBase& parser) {
    m_ops.clear();
    m_depth = 0;
    const mu::ParserByteCode& code = parser.GetByteCode();
    // A parser with several results, or with no code at all, is refused before any token is read.
    if (parser.GetNumResults() != 1 || code.GetSize() == 0) {
        return false;
    }
    std::vector<Op> ops;
    int depth = 0, deepest = 0;
    // Reads tokens up to the cmEND that closes the parser's code.
    for (const mu::SToken* token = code.GetBase(); token->Cmd != mu::cmEND; ++token) {
        Op op;
        op.cmd = token->Cmd;
        switch (token->Cmd) {
            case mu::cmVAL:
                op.value = token->Val.data2;
                ++depth;
                break;
            case mu::cmVAR:
            case mu::cmVARPOW2:
            case mu::cmVARPOW3:
            case mu::cmVARPOW4:
            case mu::cmVARMUL:
                op.variable = token->Val.ptr;
                op.factor = token->Val.data;
                op.value = token->Val.data2;
                // A variable token without an array pointer has no cells to read, so the whole
                // expression is refused.
                if (!op.variable) {
                    return false;
                }
                ++depth;
                break;
            case mu::cmLE:
            case mu::cmGE:
            case mu::cmNEQ:
            case mu::cmEQ:
            case mu::cmLT:
            case mu::cmGT:
            case mu::cmADD:
            case mu::cmSUB:
            case mu::cmMUL:
            case mu::cmDIV:
            case mu::cmPOW:
            case mu::cmLAND:
            case mu::cmLOR:
                // A binary operator needs two values on the stack; with fewer, the code cannot be
                // replayed by this program.
                if (depth < 2) {
                    return false;
                }
                --depth;
                break;
            case mu::cmFUNC:
                op.function = token->Fun.cb;
                op.arguments = token->Fun.argc;
                // Only one- and two-argument callbacks are replayed, and the stack must already
                // hold their arguments.
                if ((op.arguments != 1 && op.arguments != 2) || !op.function || depth < op.arguments) {
                    return false;
                }
                depth -= op.arguments - 1;
                break;
            default:
                return false;
        }
        deepest = std::max(deepest, depth);
        ops.push_back(op);
    }
    // A complete expression leaves exactly one value, the result that RunChunks copies from level
    // 0.
    if (depth != 1 || ops.empty()) {
        return false;
    }
    m_ops = std::move(ops);
    m_depth = deepest;
    // One kChunk block per level, addressed as level × kChunk by RunChunks.
    m_stack.assign(size_t(m_depth) * kChunk, 0.0);
    return true;
}

namespace {

// The tokens over count cells of the variables' arrays into results, kChunk cells at a time, with
// one chunk of stack per level. Where the processor has them, the chunks go through the wider
// vector registers: the same operations on each cell (nothing is fused or reordered), so the same
// results bit for bit.
KV_VECTOR_VERSIONS void RunChunks(const std::vector<RunProgram::Op>& ops, double* stack, int depth, int count,
                                  double* results) {
    // Each level of the stack is a chunk of cells: the variable's own cells while it only stands
    // there, the level's buffer once a token computed it.
    std::vector<const double*> level(static_cast<size_t>(depth));
    // Cells are taken kChunk at a time: with count 600 the chunks are 256, 256 and 88 cells, the
    // last one sized by n.
    for (int at = 0; at < count; at += kChunk) {
        const int n = std::min(kChunk, count - at);
        // Each chunk starts with an empty stack; top is the index of the level that holds the
        // latest value.
        int top = -1;
        auto buffer = [&](int k) { return stack + size_t(k) * kChunk; };
        // The two operands on top with the place of their result. The result's chunk is either
        // an operand's own or apart from both, so cell i is read before it is written and the
        // loop runs on several cells at once.
        auto binary = [&](auto f) {
            const double* a = level[size_t(top - 1)];
            const double* b = level[size_t(top)];
            double* out = buffer(top - 1);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
            for (int i = 0; i < n; ++i) {
                out[i] = f(a[i], b[i]);
            }
            // The two operands collapse into one level, so the next token finds the result at top.
            level[size_t(--top)] = out;
        };
        for (const RunProgram::Op& op : ops) {
            switch (op.cmd) {
                case mu::cmVAL: {
                    double* out = buffer(++top);
                    std::fill(out, out + n, op.value);
                    level[size_t(top)] = out;
                    break;
                }
                case mu::cmVAR:
                    // A plain variable is not copied: its level points into the variable's own
                    // array at this chunk's offset, so that array must hold at least count cells.
                    level[size_t(++top)] = op.variable + at;
                    break;
                case mu::cmVARMUL: {
                    const double* v = op.variable + at;
                    double* out = buffer(++top);
                    for (int i = 0; i < n; ++i) {
                        // The scaled variable uses the factor and addend taken from the token in
                        // Compile.
                        out[i] = v[i] * op.factor + op.value;
                    }
                    level[size_t(top)] = out;
                    break;
                }
                case mu::cmVARPOW2:
                case mu::cmVARPOW3:
                case mu::cmVARPOW4: {
                    const double* v = op.variable + at;
                    double* out = buffer(++top);
                    // Each power is a product of the variable with itself, multiplied left to
                    // right.
                    if (op.cmd == mu::cmVARPOW2) {
                        for (int i = 0; i < n; ++i) {
                            out[i] = v[i] * v[i];
                        }
                    } else if (op.cmd == mu::cmVARPOW3) {
                        for (int i = 0; i < n; ++i) {
                            out[i] = v[i] * v[i] * v[i];
                        }
                    } else {
                        for (int i = 0; i < n; ++i) {
                            out[i] = v[i] * v[i] * v[i] * v[i];
                        }
                    }
                    level[size_t(top)] = out;
                    break;
                }
                case mu::cmLE:
                    // Each comparison gives 1.0 when true and 0.0 when false.
                    binary([](double a, double b) { return double(a <= b); });
                    break;
                case mu::cmGE:
                    binary([](double a, double b) { return double(a >= b); });
                    break;
                case mu::cmNEQ:
                    binary([](double a, double b) { return double(a != b); });
                    break;
                case mu::cmEQ:
                    binary([](double a, double b) { return double(a == b); });
                    break;
                case mu::cmLT:
                    binary([](double a, double b) { return double(a < b); });
                    break;
                case mu::cmGT:
                    binary([](double a, double b) { return double(a > b); });
                    break;
                case mu::cmADD:
                    binary([](double a, double b) { return a + b; });
                    break;
                case mu::cmSUB:
                    binary([](double a, double b) { return a - b; });
                    break;
                case mu::cmMUL:
                    binary([](double a, double b) { return a * b; });
                    break;
                case mu::cmDIV:
                    binary([](double a, double b) { return a / b; });
                    break;
                case mu::cmPOW:
                    binary([](double a, double b) { return std::pow(a, b); });
                    break;
                case mu::cmLAND:
                    // Any non-zero operand counts as true, NaN included, since NaN != 0.0 holds:
                    // NaN && 1 gives 1.0.
                    binary([](double a, double b) { return double(a != 0.0 && b != 0.0); });
                    break;
                case mu::cmLOR:
                    binary([](double a, double b) { return double(a != 0.0 || b != 0.0); });
                    break;
                case mu::cmFUNC:
                    // A one-argument function rewrites its level in place; each cell is read
                    // before it is written.
                    if (op.arguments == 1) {
                        const double* a = level[size_t(top)];
                        double* out = buffer(top);
                        for (int i = 0; i < n; ++i) {
                            out[i] = op.function.call_fun<1>(a[i]);
                        }
                        level[size_t(top)] = out;
                    } else {
                        binary([&op](double a, double b) { return op.function.call_fun<2>(a, b); });
                    }
                    break;
                default:
                    break;
            }
        }
        // The single value left is level 0. That is a buffer, or, for an expression that is one
        // variable, the variable's own cells.
        std::copy(level[0], level[0] + n, results + at);
    }
}

}  // namespace

// Needs a successful Compile, which supplies the stack buffer and its depth.
void RunProgram::Run(int count, double* results) {
    RunChunks(m_ops, m_stack.data(), m_depth, count, results);
}

}  // namespace calc
