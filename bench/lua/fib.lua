-- Recursive fib(30), as bench/VM_bench.cpp runs it in the virtual machine.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
print(fib(30))
