-- Fill an array of 3e6 elements, then sum it, as bench/VM_bench.cpp runs it.
local a = {}
local i = 0
while i < 3000000 do
  a[i + 1] = i
  i = i + 1
end
local sum = 0
i = 0
while i < 3000000 do
  sum = sum + a[i + 1]
  i = i + 1
end
print(sum)
