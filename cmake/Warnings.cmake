# Strict float semantics everywhere: fused multiply-add would change float32 results.
add_compile_options(-Wall -Wextra -Wno-unused-parameter -ffp-contract=off -fno-fast-math)
