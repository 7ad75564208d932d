-- Recursive fib(30) whose body keeps its argument in a local, as bench/VM_calls_bench.cpp runs it.
local function fib(n)
  local a = n
  if a < 2 then return a end
  return fib(a - 1) + fib(a - 2)
end
print(fib(30))
