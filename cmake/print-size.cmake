file(SIZE "${FILE}" size)
math(EXPR kib "(${size} + 1023) / 1024")
message(STATUS "${NAME}: stripped image ${size} bytes (${kib} KiB)")
