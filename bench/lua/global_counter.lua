-- A global counter stepped 1e7 times under a local loop counter, as bench/VM_bench.cpp runs it.
g = 0
local i = 0
while i < 10000000 do
  g = g + 1
  i = i + 1
end
print(g)
